/*
 * Checks the command line program at two levels: its helpers called directly, and the built
 * executable run as a child process whose output, error text and exit status are compared. Most
 * tests are tables of cases run through one loop, where an empty string or a zero often marks the
 * case that must fail. The parser tests settle which command lines are accepted and what they
 * mean; the process tests settle the wording and which stream it goes to. The port tests cover USB
 * names, the hint for a port that vanishes, and numbering without a Wine prefix, the last of these
 * not on Windows.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include "ProgramSupport.h"
#include "app/system/PortDetails.h"
#include "app/system/PortWatcher.h"
#include "app/cli/CliPortInfo.h"
#include "app/cli/CliProgram.h"
#include "app/search/GpsKinds.h"
#include "app/commands/Report.h"
#ifndef _WIN32
#include "platform/posix/PosixBackend.h"
#endif
#include "util/GpsStrings.h"

using namespace testsupport;

// Control bytes other than tab, the byte 7f and everything from 80 up turn into \x and two
// lowercase hex digits, so an escape sequence in received data is printed as text and not acted on
// by the terminal. A backslash already in the text stays single. The zero byte needs an explicit
// length, since a plain literal would end at it, and "\x9b" "2J" is split so that the 2 is not
// read as part of the hex escape.
TEST(CliEscape, BytesOutsidePrintableAsciiBecomeHex) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"COM1  OK", "COM1  OK"},
        {"a\tb", "a\tb"},  // tab is kept
        {std::string("\0", 1), "\\x00"},
        {"$GPGGA,1*7F\r", "$GPGGA,1*7F\\x0d"},
        {"x\ny", "x\\x0ay"},
        {"\x1b[2J", "\\x1b[2J"},
        {"\x1f\x20", "\\x1f "},
        {"\x7f", "\\x7f"},
        {"caf\xe9 \x80\xff", "caf\\xe9 \\x80\\xff"},  // plain ASCII out, whatever came in
        {"\x9b" "2J", "\\x9b2J"},  // an 8-bit CSI
        {"\\x41", "\\x41"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeLine(c.in), c.out) << c.in;
}

// Options may stand before or after the GPS type, and the type's case does not matter. An option
// is refused where it does not belong: -v with find, --quick with ports or watch, and --all
// without --quick.
TEST(CliArguments, Parse) {
    using cli::Command;
    struct Case {
        std::vector<std::string> args;
        Command command;
        // The item index in the window's type list: 0 garmin, 1 magellan, 2 other. It is -1 where
        // no type applies, and is compared for find alone.
        int type;
        bool verbose = false, json = false;
    } cases[] = {
        {{"ports"}, Command::Ports, -1},
        {{"ports", "-v"}, Command::Ports, -1, true},
        {{"ports", "--json", "--verbose"}, Command::Ports, -1, true, true},
        {{"find", "--json", "Other"}, Command::Find, 2, false, true},
        {{"find", "garmin", "--json"}, Command::Find, 0, false, true},
        {{"find", "other", "-v"}, Command::UsageError, -1},
        {{"ports", "--jsn"}, Command::UsageError, -1},
        {{"find", "--json"}, Command::UsageError, -1},
        {{"find", "garmin"}, Command::Find, 0},
        {{"find", "Magellan"}, Command::Find, 1},
        {{"find", "other"}, Command::Find, 2},
        {{"--help"}, Command::Help, -1},
        {{"--version"}, Command::Version, -1},
        {{}, Command::UsageError, -1},
        {{"find"}, Command::UsageError, -1},
        {{"find", "nmea"}, Command::UsageError, -1},
        {{"find", "other", "x"}, Command::UsageError, -1},
        {{"ports", "x"}, Command::UsageError, -1},
        {{"--version", "x"}, Command::UsageError, -1},
        {{"scan"}, Command::UsageError, -1},
        {{"find", "other", "--quick"}, Command::Find, 2},
        {{"find", "--all", "other", "--quick"}, Command::Find, 2},
        {{"find", "garmin", "--quick"}, Command::Find, 0},
        {{"find", "other", "--all"}, Command::UsageError, -1},
        {{"ports", "--quick"}, Command::UsageError, -1},
        {{"watch", "other", "--quick"}, Command::UsageError, -1},
    };
    for (const auto& c : cases) {
        auto a = cli::ParseArguments(c.args);
        EXPECT_EQ(a.command, c.command) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(a.emit.empty());
        if (c.command == Command::Find) {
            EXPECT_EQ(a.gpsKind, GpsKindOfItem(c.type));
            // The expected quick and all flags are read from the arguments themselves, so the
            // table needs no columns for them.
            const auto has = [&c](const char* o) {
                return std::find(c.args.begin(), c.args.end(), o) != c.args.end();
            };
            EXPECT_EQ(a.quick, has("--quick")) << ::testing::PrintToString(c.args);
            EXPECT_EQ(a.all, has("--all")) << ::testing::PrintToString(c.args);
        }
        // After a usage error the flags are not checked. The table has json as false for {"find",
        // "--json"}, although the option was given.
        if (c.command != Command::UsageError) {
            EXPECT_EQ(a.verbose, c.verbose) << ::testing::PrintToString(c.args);
            EXPECT_EQ(a.json, c.json) << ::testing::PrintToString(c.args);
        }
        if (c.command == Command::UsageError) {
            EXPECT_FALSE(a.error.empty());
        }
    }
}

// The format may follow as the next argument or after an equals sign. A missing value, an unknown
// format, a combination with --json and any command but find in this table are usage errors.
TEST(CliArguments, EmitTakesGpsdOrUdevForFindAlone) {
    struct Case {
        std::vector<std::string> args;
        std::string emit;  // "" for a usage error
    } cases[] = {
        {{"find", "other", "--emit", "gpsd"}, "gpsd"},
        {{"find", "--emit=udev", "garmin"}, "udev"},
        {{"find", "other", "--emit"}, ""},
        {{"find", "other", "--emit", "chrony"}, ""},
        {{"find", "other", "--emit=gpsd", "--json"}, ""},
        {{"ports", "--emit", "gpsd"}, ""},
        {{"watch", "other", "--emit", "gpsd"}, ""},
    };
    for (const auto& c : cases) {
        const auto a = cli::ParseArguments(c.args);
        EXPECT_EQ(a.command, c.emit.empty() ? cli::Command::UsageError : cli::Command::Find)
            << ::testing::PrintToString(c.args);
        if (!c.emit.empty()) {
            EXPECT_EQ(a.emit, c.emit) << ::testing::PrintToString(c.args);
        }
    }
}

// The port is COM in any case followed by a number from 1 to 255 with nothing after it, so COM3x,
// COM256 and a device path are refused. The last case shows that --save is not accepted by find.
TEST(CliArguments, SwitchToNmeaTakesOneComPort) {
    struct Case {
        std::vector<std::string> args;
        // Zero can serve as the marker because COM0 is itself refused.
        int port;  // 0 for a usage error
        bool save = false, json = false;
    } cases[] = {
        {{"switch-to-nmea", "COM3"}, 3},
        {{"switch-to-nmea", "com255", "--save", "--json"}, 255, true, true},
        {{"switch-to-nmea", "--json", "Com12"}, 12, false, true},
        {{"switch-to-nmea"}, 0},
        {{"switch-to-nmea", "COM0"}, 0},
        {{"switch-to-nmea", "COM256"}, 0},
        {{"switch-to-nmea", "COM3x"}, 0},
        {{"switch-to-nmea", "/dev/ttyUSB0"}, 0},
        {{"switch-to-nmea", "COM1", "COM2"}, 0},
        {{"switch-to-nmea", "COM1", "--quick"}, 0},
        {{"find", "other", "--save"}, 0},
    };
    for (const auto& c : cases) {
        const auto a = cli::ParseArguments(c.args);
        EXPECT_EQ(a.command, c.port ? cli::Command::SwitchToNmea : cli::Command::UsageError)
            << ::testing::PrintToString(c.args);
        // A refused command line only has to explain itself; its port and flags are not looked at.
        if (!c.port) {
            EXPECT_FALSE(a.error.empty());
            continue;
        }
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.save, c.save);
        EXPECT_EQ(a.json, c.json);
    }
}

// Help and version that were asked for go to standard output with status 0; a usage error gives
// status 2 and writes to standard error.
TEST(CliProgram, UsageVersionAndHelp) {
    const auto env = Environment({});
    {
        Process p({QUORVANE_CLI, "--version"}, env);
        EXPECT_EQ(p.Finish(), 0);
        EXPECT_EQ(p.out, "quorvane-cli 1.11\n");
    }
    {
        Process p({QUORVANE_CLI, "--help"}, env);
        EXPECT_EQ(p.Finish(), 0);
        EXPECT_NE(p.out.find("find garmin|magellan|other"), std::string::npos);
        EXPECT_EQ(p.err, "");
    }
    // A usage error is one line saying what was wrong and a pointer to the help; the
    // command's own when one was named. Under --json a document says it on standard output.
    struct Bad {
        std::vector<std::string> args;
        std::string line, help;
    } bads[] = {
        {{}, "no command given", "quorvane-cli --help"},
        {{"find", "tomtom"}, "unknown GPS type 'tomtom' (garmin, magellan or other)",
         "quorvane-cli find --help"},
        {{"find", "other", "extra"},
         "unexpected argument 'extra' (find takes one GPS type: garmin, magellan or other)",
         "quorvane-cli find --help"},
        {{"ports", "now"}, "unexpected argument 'now' (ports takes none)",
         "quorvane-cli ports --help"},
        {{"switch-to-nmea", "COM1", "COM2"},
         "unexpected argument 'COM2' (switch-to-nmea takes one port)",
         "quorvane-cli switch-to-nmea --help"},
        {{"--verbose"}, "unknown command '--verbose'", "quorvane-cli --help"},
        {{"ports", "--jsn", "--json"}, "unknown option '--jsn' for ports",
         "quorvane-cli ports --help"},
        {{"watch", "--json", "tomtom"}, "unknown GPS type 'tomtom' (garmin, magellan or other)",
         "quorvane-cli watch --help"},
    };
    for (const auto& bad : bads) {
        std::vector<std::string> argv{QUORVANE_CLI};
        argv.insert(argv.end(), bad.args.begin(), bad.args.end());
        Process p(argv, env);
        EXPECT_EQ(p.Finish(), 2) << bad.line;
        // Standard error gets the same two lines with or without --json, so the document comes in
        // addition to them and does not replace them.
        EXPECT_EQ(p.err, "quorvane-cli: " + bad.line + "\nTry '" + bad.help + "'.\n");
        // Looked for anywhere in the arguments, because the program must honour it even when the
        // mistake comes first: in {"ports", "--jsn", "--json"} the bad option stands before it.
        const bool json = std::find(bad.args.begin(), bad.args.end(), "--json") != bad.args.end();
        if (!json) {
            EXPECT_EQ(p.out, "") << bad.line;
            continue;
        }
        // The first argument is the command in every case here that has --json, so it can be used
        // without a check for an empty list.
        const std::string command = bad.args[0];
        // Compared as exact text, so the order of the keys, the indentation and the final newline
        // all count. The message goes in unescaped, which works because the messages of the --json
        // cases hold no double quote or backslash.
        EXPECT_EQ(p.out, "{\n  \"command\": \"" + command + "\",\n  \"error\": \"" + bad.line +
                             "\",\n  \"help\": \"" + bad.help + "\",\n  \"exitStatus\": 2\n}\n");
    }
}

// Each command's help: its lines of the usage and its options only, from `COMMAND --help`,
// `-h` anywhere after the command, or `help COMMAND`.
TEST(CliProgram, EachCommandHasItsOwnHelp) {
    const auto env = Environment({});
    struct Case {
        std::vector<std::string> args;
        // One text that the command's own help must show, and one that belongs to another command
        // or option and must not appear.
        std::string has, hasNot;
    } cases[] = {
        {{"find", "--help"}, "  --emit gpsd ", "  ports "},
        {{"find", "other", "--json", "-h"}, "  find garmin|magellan|other --quick", "-v, --verbose"},
        {{"help", "find"}, "  find garmin|magellan|other [--json", "switch-to-nmea"},
        {{"ports", "--help"}, "  -v, --verbose ", "--emit"},
        {{"watch", "--help"}, "  --once ", "--emit"},
        {{"switch-to-nmea", "-h"}, "  switch-to-nmea COMn [--save] [--json]", "--once"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{QUORVANE_CLI};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process p(argv, env);
        EXPECT_EQ(p.Finish(), 0) << c.has;
        EXPECT_EQ(p.err, "");
        // rfind with position 0 can match only at the very start, so this tests that the output
        // begins with the usage heading.
        EXPECT_EQ(p.out.rfind("Usage:\n", 0), 0u) << p.out;
        EXPECT_NE(p.out.find(c.has), std::string::npos) << p.out;
        EXPECT_EQ(p.out.find(c.hasNot), std::string::npos) << p.out;
        // Help has to be recognised before the options are judged, or -h after a command could be
        // reported as an unknown option.
        EXPECT_EQ(p.out.find("unknown option"), std::string::npos);
    }
}

// Vendor and product are matched as a pair. A known vendor with an unlisted product, such as 091e
// with 0004, gives an empty string and not the vendor's name, and so do empty ids.
TEST(CliPortInfo, KnownUsbIdsAreNamedWhateverTheirCase) {
    EXPECT_EQ(cli::KnownUsbDevice("091e", "0003"), "Garmin USB GPS receiver");
    EXPECT_EQ(cli::KnownUsbDevice("1546", "01A7"), "u-blox 7 GPS/GNSS receiver");
    EXPECT_NE(cli::KnownUsbDevice("067B", "2303").find("PL2303"), std::string::npos);
    EXPECT_EQ(cli::KnownUsbDevice("091e", "0004"), "");
    EXPECT_EQ(cli::KnownUsbDevice("", ""), "");
}

// A port that goes moments after it came while brltty runs gets the hint; one unplugged after
// a while, one brltty cannot be blamed for, or one whose arrival was not seen, gets none.
TEST(VanishingPorts, OnlyAQuickGoingWhileBrlttyRunsIsHinted) {
    using Clock = TVanishingPorts::Clock;
    // Times are passed in and not read from a clock, so the 30 second case takes no waiting; only
    // the distance from t0 matters.
    const Clock::time_point t0{};
    const auto change = [](bool arrived, int number, const std::string& device) {
        plat::PortChange c;
        c.Arrived = arrived;
        c.Number = number;
        c.Device = device;
        return c;
    };
    struct Case {
        const char* what;
        // Time from the arrival to the going. The hint gives it in seconds, 2400 ms as "2 s", and
        // 300 ms as "less than a second".
        std::chrono::milliseconds after;
        bool brltty;
        bool arrivalSeen;
        std::string hint;
    } cases[] = {
        {"vanished", std::chrono::milliseconds(2400), true, true,
         "Hint: COM5 (/dev/ttyUSB0) vanished 2 s after it appeared, and brltty runs - " +
             std::string(BrlttyFix)},
        {"at once", std::chrono::milliseconds(300), true, true,
         "Hint: COM5 (/dev/ttyUSB0) vanished less than a second after it appeared, and brltty "
         "runs - " + std::string(BrlttyFix)},
        {"unplugged later", std::chrono::milliseconds(30000), true, true, ""},
        {"no brltty", std::chrono::milliseconds(2000), false, true, ""},
        {"arrival not seen", std::chrono::milliseconds(2000), true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, since it remembers arrivals and one case must not see those
        // of another.
        TVanishingPorts ports;
        bool asked = false;
        // Handed over as a function so that the question is put only when its answer matters;
        // asked records whether it was.
        const auto brltty = [&] {
            asked = true;
            return c.brltty;
        };
        // Turns the optional result into text, with an empty string for no hint, so that each step
        // can be compared with the table directly.
        const auto hint = [&](const plat::PortChange& seen, Clock::time_point at) {
            const auto vanished = ports.Vanished(seen, at, brltty);
            return vanished ? VanishedHint(*vanished) : std::string();
        };
        if (c.arrivalSeen) {
            // An arrival gives no hint by itself; it only starts the time that the going is
            // measured against.
            EXPECT_EQ(hint(change(true, 5, "/dev/ttyUSB0"), t0), "");
        }
        EXPECT_EQ(hint(change(false, 5, "/dev/ttyUSB0"), t0 + c.after), c.hint);
        // Only a quick going asks whether brltty runs, and an arrival is forgotten once gone.
        EXPECT_EQ(asked, c.arrivalSeen && c.after <= TVanishingPorts::VanishWithin);
        // The same going reported again finds no arrival to measure from, so the hint is not
        // repeated.
        EXPECT_EQ(hint(change(false, 5, "/dev/ttyUSB0"), t0 + c.after), "");
    }
}

#ifndef _WIN32
// Without a dosdevices folder the numbers follow Wine's order over the root's /dev, and a
// root without such devices gets the note that names them.
TEST(CliPortInfo, PortsNumberedLikeWineSaySoAndNoneGiveTheDeviceNote) {
    WinePrefix home;
    const std::string root = home.Root() + "/machine";
    // Empty ordinary files under a made-up root take the place of device nodes, so the result does
    // not depend on the machine's own ports.
    std::filesystem::create_directories(root + "/dev");
    std::ofstream(root + "/dev/ttyS0") << "";
    std::ofstream(root + "/dev/ttyUSB0") << "";
    // Points at a folder that was not created, so there is no dosdevices folder to take the
    // numbers from and the device order decides.
    ScopedEnv prefix("WINEPREFIX", home.Root() + "/no-such-prefix");
    // The root is shared by the whole process, so it is put back at the end. The checks in between
    // are EXPECTs, which carry on after a failure; an ASSERT would return early and leave later
    // tests on the made-up root.
    const std::string saved = plat::SystemRoot();
    plat::posix::SetSystemRoot(root);

    // ttyS0 comes first and takes COM1, which makes ttyUSB0 COM2. COM3 has nothing left to name
    // and gets an empty device.
    const portdetails::PortInfo usb = portdetails::DescribePort(2, false);
    EXPECT_EQ(usb.device, root + "/dev/ttyUSB0");
    // Empty because the number comes from the order of the devices and not from an entry in a
    // prefix; the detail line then says "numbered like Wine".
    EXPECT_EQ(usb.entry, "");
    EXPECT_EQ(cli::DetailLines(usb),
              (std::vector<std::string>{"    device: " + root + "/dev/ttyUSB0 (numbered like Wine)",
                                        "    family: USB serial adapter"}));
    EXPECT_EQ(portdetails::DescribePort(3, false).device, "");

    // With both files gone the root's dev folder is empty, which is the case the note is for.
    std::filesystem::remove(root + "/dev/ttyS0");
    std::filesystem::remove(root + "/dev/ttyUSB0");
    EXPECT_EQ(cli::NoPortsNote(),
              "no serial ports: no /dev/ttyS*, ttyUSB*, ttyACM*, board UART, rfcomm or other "
              "serial device with hardware behind it");
    plat::posix::SetSystemRoot(saved);
}
#endif
