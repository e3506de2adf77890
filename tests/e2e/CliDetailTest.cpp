// What quorvane-cli says beyond the report: ports -v, --json, the status line on a terminal
// and the note when there is no port at all. The ports are pseudo-terminals of a private
// prefix; the USB device behind one of them lives in a sysfs tree the test builds.
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "GpsSim.h"
#include "ProgramSupport.h"

using namespace testsupport;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* const DialoutAdvice =
    "permission denied - add yourself to the dialout group "
    "(sudo usermod -aG dialout $USER)";

// A sysfs tree in which the character device `device` is ttyUSB0 of a PL2303 adapter.
class FakeSysfs {
public:
    explicit FakeSysfs(const std::string& device) {
        std::string tmpl = (fs::temp_directory_path() / "qv-sysfs-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        fs::permissions(root_, fs::perms(0755));
        struct stat st{};
        if (::stat(device.c_str(), &st) != 0) throw std::runtime_error("no " + device);
        const fs::path sys = root_ + "/sys";
        const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
        const fs::path port = usb / "1-2:1.0/ttyUSB0";
        const fs::path driver = sys / "bus/usb-serial/drivers/pl2303";
        fs::create_directories(port / "tty/ttyUSB0");
        fs::create_directories(driver);
        fs::create_directories(sys / "dev/char");
        // The holder of a busy port is a process of this machine, the test's own child.
        fs::create_directory_symlink("/proc", root_ + "/proc");
        Write(usb / "idVendor", "067b\n");
        Write(usb / "idProduct", "2303\n");
        Write(usb / "manufacturer", "Prolific Technology Inc.\n");
        Write(usb / "product", "USB-Serial Controller\n");
        Write(usb / "serial", "A1B2\x1b[7m\n");  // a string with a control byte
        Link(port / "tty/ttyUSB0/device", port);
        Link(port / "driver", driver);
        Link(sys / "dev/char" /
                 (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))),
             port / "tty/ttyUSB0");
    }
    ~FakeSysfs() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& Root() const { return root_; }
    // The USB device's folder, where idVendor and idProduct are.
    fs::path UsbDevice() const {
        return fs::path(root_) / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    }

private:
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    // Relative, as the kernel makes them, so the tree resolves inside itself.
    static void Link(const fs::path& at, const fs::path& target) {
        fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
    }
    std::string root_;
};

bool HaveDialout() { return ::getgrnam("dialout") != nullptr; }

// quorvane-cli as the unprivileged user nobody, when we can become it.
std::vector<std::string> AsNobody(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                               "--clear-groups"});
    return argv;
}

class CliDetails : public ::testing::Test {
protected:
    void SetUp() override {
        prefix.Map(1, usbPort.SlavePath());
        prefix.Map(2, heldPort.SlavePath());
        prefix.Map(3, lockedOut.SlavePath());
        // Held by another process: a child that keeps the port open and locked.
        holdFd = ::open(heldPort.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holdFd, 0);
        ASSERT_EQ(::flock(holdFd, LOCK_EX | LOCK_NB), 0);
        holder = std::make_unique<Process>(std::vector<std::string>{"/bin/sleep", "60"},
                                           Environment({}),
                                           std::vector<std::pair<int, int>>{{holdFd, 3}});
        // From here on only the child has the port open; the lock goes with it.
        ::close(holdFd);
        holdFd = -1;
        // Everyone may use COM1; only root and the dialout group may use COM3.
        ::chmod(usbPort.SlavePath().c_str(), 0666);
        if (const group* g = ::getgrnam("dialout"))
            [[maybe_unused]] int r = ::chown(lockedOut.SlavePath().c_str(), 0, g->gr_gid);
        ::chmod(lockedOut.SlavePath().c_str(), 0660);
        fs::permissions(prefix.Root(), fs::perms(0755));
        fs::permissions(prefix.DosDevices(), fs::perms(0755));
    }
    void TearDown() override {
        holder.reset();
        if (holdFd >= 0) ::close(holdFd);
    }

    Process Run(std::vector<std::string> argv) {
        return Process(argv, Environment({{"WINEPREFIX", prefix.Root()},
                                          {"QUORVANE_SYSTEM_ROOT", sysfs.Root()},
                                          {"LC_ALL", "C.UTF-8"}}));
    }

    Pty usbPort, heldPort, lockedOut;
    WinePrefix prefix;
    FakeSysfs sysfs{usbPort.SlavePath()};
    int holdFd = -1;
    std::unique_ptr<Process> holder;
};

}  // namespace

TEST_F(CliDetails, VerbosePortsShowDeviceUsbAndWhyAPortIsBusy) {
    Process p = Run({QUORVANE_CLI, "ports", "-v"});
    ASSERT_EQ(p.Finish(), 0) << p.err;
    const std::vector<std::string> expected = {
        "COM1  OK",
        "    device: " + usbPort.SlavePath() + " (from " + prefix.Entry(1) + ")",
        "    usb: 067b:2303 Prolific PL2303 serial adapter, as in many NMEA mice and cables",
        "    manufacturer: Prolific Technology Inc.",
        "    product: USB-Serial Controller",
        "    serial: A1B2\\x1b[7m",
        "    driver: pl2303",
        "COM2  In Use",
        "    device: " + heldPort.SlavePath() + " (from " + prefix.Entry(2) + ")",
        "    in use: held by sleep (pid " + std::to_string(holder->Pid()) + ")",
        "COM3  OK",
        "    device: " + lockedOut.SlavePath() + " (from " + prefix.Entry(3) + ")",
    };
    EXPECT_EQ(Lines(p.out), expected) << p.out;
    // Without -v the report is the window's, line for line.
    Process plain = Run({QUORVANE_CLI, "ports"});
    ASSERT_EQ(plain.Finish(), 0);
    EXPECT_EQ(Lines(plain.out),
              (std::vector<std::string>{"COM1  OK", "COM2  In Use", "COM3  OK"}));
}

// Ids that are not four hex digits are no ids: the port is shown without a USB device.
TEST_F(CliDetails, UsbIdsThatAreNotNumbersGiveNoUsbLines) {
    for (const char* id : {"1067b\n", "67b?\n", "-67b\n", "\n"}) {
        std::ofstream(sysfs.UsbDevice() / "idVendor") << id;
        Process p = Run({QUORVANE_CLI, "ports", "-v"});
        ASSERT_EQ(p.Finish(), 0) << p.err;
        const auto lines = Lines(p.out);
        ASSERT_GE(lines.size(), 3u) << p.out;
        EXPECT_EQ(lines[0], "COM1  OK") << id;
        EXPECT_EQ(lines[2], "    driver: pl2303") << id << p.out;
    }
    // Upper-case digits are the same number.
    std::ofstream(sysfs.UsbDevice() / "idVendor") << "067B\n";
    Process p = Run({QUORVANE_CLI, "ports", "-v"});
    ASSERT_EQ(p.Finish(), 0) << p.err;
    const auto lines = Lines(p.out);
    ASSERT_GE(lines.size(), 3u) << p.out;
    EXPECT_EQ(lines[2], "    usb: 067b:2303 Prolific PL2303 serial adapter, as in many NMEA mice "
                        "and cables");
}

TEST_F(CliDetails, JsonPortsParseAndCarryTheDetails) {
    Process p = Run({QUORVANE_CLI, "ports", "--json"});
    ASSERT_EQ(p.Finish(), 0) << p.err;
    const json doc = json::parse(p.out);  // throws on anything but one JSON document
    EXPECT_EQ(doc["command"], "ports");
    ASSERT_EQ(doc["ports"].size(), 3u);
    const json& usb = doc["ports"][0];
    EXPECT_EQ(usb["port"], "COM1");
    EXPECT_EQ(usb["state"], "OK");
    EXPECT_EQ(usb["report"], "COM1  OK");
    EXPECT_EQ(usb["device"], usbPort.SlavePath());
    EXPECT_EQ(usb["dosdevicesEntry"], prefix.Entry(1));
    EXPECT_EQ(usb["driver"], "pl2303");
    EXPECT_EQ(usb["usb"]["vendorId"], "067b");
    EXPECT_EQ(usb["usb"]["productId"], "2303");
    EXPECT_EQ(usb["usb"]["serial"], "A1B2\x1b[7m");  // JSON escapes it itself
    EXPECT_TRUE(usb["inUse"].is_null());
    const json& held = doc["ports"][1];
    EXPECT_EQ(held["state"], "In Use");
    EXPECT_EQ(held["inUse"]["reason"], "process");
    EXPECT_EQ(held["inUse"]["pid"], holder->Pid());
    EXPECT_EQ(held["inUse"]["program"], "sleep");
    EXPECT_TRUE(held["usb"].is_null());
}

TEST_F(CliDetails, APortWithoutPermissionSaysWhichGroupToJoin) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (!HaveDialout() || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "no dialout group or no setpriv";
    Process p = Run(AsNobody({QUORVANE_CLI, "ports", "-v"}));
    ASSERT_EQ(p.Finish(), 0) << p.err;
    const auto lines = Lines(p.out);
    auto com3 = std::find(lines.begin(), lines.end(), "COM3  In Use");
    ASSERT_NE(com3, lines.end()) << p.out;
    ASSERT_LT(com3 + 2, lines.end());
    EXPECT_EQ(*(com3 + 2), std::string("    in use: ") + DialoutAdvice) << p.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "COM1  OK"), lines.end()) << p.out;

    Process j = Run(AsNobody({QUORVANE_CLI, "ports", "--json"}));
    ASSERT_EQ(j.Finish(), 0) << j.err;
    const json doc = json::parse(j.out);
    ASSERT_EQ(doc["ports"].size(), 3u);
    EXPECT_EQ(doc["ports"][2]["inUse"]["reason"], "permission");
    EXPECT_EQ(doc["ports"][2]["inUse"]["text"], DialoutAdvice);
}

TEST(CliNoPorts, SayOnStandardErrorWhereTheyLooked) {
    WinePrefix prefix;
    for (auto args : {std::vector<std::string>{QUORVANE_CLI, "ports"},
                      std::vector<std::string>{QUORVANE_CLI, "find", "other"},
                      std::vector<std::string>{QUORVANE_CLI, "ports", "--json"}}) {
        Process p(args, Environment({{"WINEPREFIX", prefix.Root()}}));
        p.Finish();
        EXPECT_NE(p.err.find("quorvane-cli: no serial ports: " + prefix.DosDevices() +
                             " has no comN entry that names a port\n"),
                  std::string::npos)
            << p.err;
        if (args.back() == "--json") {
            const json doc = json::parse(p.out);
            EXPECT_TRUE(doc["ports"].empty());
        }
    }
}

// `find --json` with a receiver: type, port, rate and device of the find, and the report.
TEST(CliFindJson, NamesTheReceiverItsPortRateAndDevice) {
    WinePrefix prefix;
    gpssim::Simulator sim(prefix.DosDevices());
    sim.AddPort(2, gpssim::NmeaReceiver{.baud = 4800});
    sim.Start();
    Process p({QUORVANE_CLI, "find", "other", "--json"},
              Environment({{"WINEPREFIX", prefix.Root()}}));
    EXPECT_EQ(p.Finish(), 0) << p.err;
    const json doc = json::parse(p.out);
    EXPECT_EQ(doc["command"], "find");
    EXPECT_EQ(doc["type"], "other");
    EXPECT_EQ(doc["found"], true);
    EXPECT_EQ(doc["cancelled"], false);
    EXPECT_EQ(doc["receiver"]["type"], "NMEA");
    EXPECT_EQ(doc["receiver"]["port"], "COM2");
    EXPECT_EQ(doc["receiver"]["rate"], 4800);
    EXPECT_EQ(doc["receiver"]["device"], sim.SlavePath(2));
    const auto& report = doc["report"];
    EXPECT_NE(std::find(report.begin(), report.end(),
                        "NMEA Input found on Com Port : COM2 at 4800 Baud"),
              report.end());
}

// On a terminal the status lines are one line that rewrites itself; into a pipe they stay
// one line per change.
TEST(CliStatus, OneRewritingLineOnATerminalAndLinesIntoAPipe) {
    WinePrefix prefix;
    gpssim::Simulator sim(prefix.DosDevices());
    sim.AddPort(1, gpssim::SilentReceiver{});
    sim.AddPort(4, gpssim::NmeaReceiver{.baud = 9600});
    sim.Start();

    int master = -1, slave = -1;
    struct winsize ws{};
    ws.ws_col = 120;
    ws.ws_row = 24;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    Process p({QUORVANE_CLI, "find", "other"},
              Environment({{"WINEPREFIX", prefix.Root()}, {"LC_ALL", "C.UTF-8"}, {"TERM", "xterm"}}),
              {{slave, 2}});
    ::close(slave);
    std::string tty;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) tty.append(buf, n);
    });
    EXPECT_EQ(p.Finish(120s), 0) << p.out;
    reader.join();
    ::close(master);

    const std::string dot = " \xc2\xb7 ";
    EXPECT_NE(tty.find("\rCOM1 (port 1/2)" + dot + "4800 baud (rate 1/6)" + dot +
                       "waiting 0.1 / 3.0 s\x1b[K"),
              std::string::npos);
    EXPECT_NE(tty.find("\rCOM1 (port 1/2)" + dot + "115200 baud (rate 6/6)" + dot +
                       "waiting 3.0 / 3.0 s\x1b[K"),
              std::string::npos);
    EXPECT_NE(tty.find("\rCOM4 (port 2/2)" + dot + "9600 baud (rate 2/6)"), std::string::npos);
    // No status line ends with a line feed; the line is taken away at the end.
    EXPECT_EQ(tty.find("Waiting for input"), std::string::npos);
    EXPECT_EQ(tty.find("Com Port : "), std::string::npos);
    EXPECT_EQ(tty.find('\n'), std::string::npos) << tty;
    EXPECT_EQ(tty.substr(tty.size() - 4), "\r\x1b[K");
    EXPECT_NE(p.out.find("NMEA Input found on Com Port : COM4 at 9600 Baud"), std::string::npos);

    WinePrefix quick;
    gpssim::Simulator fast(quick.DosDevices());
    fast.AddPort(1, gpssim::NmeaReceiver{.baud = 4800});
    fast.Start();
    Process piped({QUORVANE_CLI, "find", "other"},
                  Environment({{"WINEPREFIX", quick.Root()}, {"TERM", "xterm"}}));
    EXPECT_EQ(piped.Finish(120s), 0);
    EXPECT_EQ(Lines(piped.err).at(0), "Checking Com Ports") << piped.err;
    const auto err = Lines(piped.err);
    for (const char* line : {"Com Port : COM1", "Baud rate : 4800",
                             "Waiting for input ... 1 (0.1 s of 3.0 s)"})
        EXPECT_NE(std::find(err.begin(), err.end(), line), err.end()) << line;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos);
}

// udev's stable name of a USB port, and a warning for an adapter whose name can move.
TEST_F(CliDetails, VerbosePortsGiveTheByIdLinkAndWarnOfAnAdapterWithoutSerialNumber) {
    const std::string link = "usb-Prolific_Technology_Inc._USB-Serial_Controller_A1B2-if00-port0";
    fs::create_directories(sysfs.Root() + "/dev/serial/by-id");
    fs::create_symlink(usbPort.SlavePath(), sysfs.Root() + "/dev/ttyUSB0");
    fs::create_symlink("../../ttyUSB0", sysfs.Root() + "/dev/serial/by-id/" + link);
    Process p = Run({QUORVANE_CLI, "ports", "-v"});
    ASSERT_EQ(p.Finish(), 0) << p.err;
    auto lines = Lines(p.out);
    ASSERT_GE(lines.size(), 3u) << p.out;
    EXPECT_EQ(lines[2], "    by-id: /dev/serial/by-id/" + link);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("warning:") != l.npos; }),
              0);
    Process j = Run({QUORVANE_CLI, "ports", "--json"});
    ASSERT_EQ(j.Finish(), 0) << j.err;
    EXPECT_EQ(json::parse(j.out)["ports"][0]["byId"], "/dev/serial/by-id/" + link);

    fs::remove(sysfs.UsbDevice() / "serial");
    Process bare = Run({QUORVANE_CLI, "ports", "-v"});
    ASSERT_EQ(bare.Finish(), 0) << bare.err;
    lines = Lines(bare.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "    warning: no USB serial number - its name (and COM number) may change "
                        "when it is plugged into another socket"),
              lines.end())
        << bare.out;
}

// Programs known to take GPS receivers' ports, each a copy of sleep under its name holding the
// adapter's port: ports -v names it with what to do, and a search that skips the port says
// the same in a hint after its own lines.
TEST_F(CliDetails, ProgramsKnownToTakeGpsPortsAreNamedWithTheirFix) {
    const std::string rule =
        "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"067b\", ATTRS{idProduct}==\"2303\", "
        "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
    const struct {
        const char* program;
        const char* fixStart;
        bool rule;
    } cases[] = {
        {"gpsd", "gpsd is serving this receiver: read from gpsd instead (gpspipe -r", false},
        {"brltty", "brltty, the braille display driver, takes USB serial adapters", false},
        {"ModemManager", "ModemManager probes new serial ports for modems", true},
    };
    const fs::path bin = fs::path(sysfs.Root()) / "bin";
    fs::create_directories(bin);
    for (const auto& c : cases) {
        const fs::path copy = bin / c.program;
        fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
        const int fd = ::open(usbPort.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Process taker({copy.string(), "60"}, Environment({}), {{fd, 3}});
        ::close(fd);
        const std::string heldBy = std::string("held by ") + c.program + " (pid " +
                                   std::to_string(taker.Pid()) + ")";

        Process ports = Run({QUORVANE_CLI, "ports", "-v"});
        ASSERT_EQ(ports.Finish(), 0) << ports.err;
        const auto lines = Lines(ports.out);
        const auto in = std::find(lines.begin(), lines.end(), "    in use: " + heldBy);
        ASSERT_NE(in, lines.end()) << ports.out;
        ASSERT_NE(in + 1, lines.end());
        EXPECT_EQ((in + 1)->rfind(std::string("    fix: ") + c.fixStart, 0), 0u) << *(in + 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "    udev rule: " + rule), c.rule ? 1 : 0)
            << ports.out;

        Process find = Run({QUORVANE_CLI, "find", "other", "--quick"});
        find.Finish();
        const auto found = Lines(find.out);
        const std::string hint = "Hint: COM1 is in use, " + heldBy + " - " + c.fixStart;
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [&](const std::string& l) { return l.rfind(hint, 0) == 0; }),
                  1)
            << find.out;
    }
}

// ModemManager running, and udev's database marking the free port a candidate for it to
// probe: ports -v gives the rule that keeps it off, and says nothing once udev is told so.
TEST_F(CliDetails, AModemManagerCandidateGetsTheRuleThatKeepsItOff) {
    const fs::path copy = fs::path(sysfs.Root()) / "ModemManager";
    fs::copy_file("/bin/sleep", copy);
    Process modemManager({copy.string(), "60"}, Environment({}));
    struct stat st{};
    ASSERT_EQ(::stat(usbPort.SlavePath().c_str(), &st), 0);
    const fs::path db = fs::path(sysfs.Root()) / "run/udev/data" /
                        ("c" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    fs::create_directories(db.parent_path());
    const std::string rule =
        "    udev rule: SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"067b\", ATTRS{idProduct}==\"2303\", "
        "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
    for (const auto& [entry, warned] :
         {std::pair{"E:ID_MM_CANDIDATE=1\n", true},
          std::pair{"E:ID_MM_CANDIDATE=1\nE:ID_MM_DEVICE_IGNORE=1\n", false}}) {
        std::ofstream(db) << entry;
        Process ports = Run({QUORVANE_CLI, "ports", "-v"});
        ASSERT_EQ(ports.Finish(), 0) << ports.err;
        const auto lines = Lines(ports.out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), rule), warned ? 1 : 0) << ports.out;
        EXPECT_EQ(ports.out.find("    ModemManager: it runs and udev lets it probe this port") !=
                      std::string::npos,
                  warned)
            << ports.out;
    }
}
