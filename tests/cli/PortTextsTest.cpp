// Texts made from what the system says about a port: JSON strings from USB strings and other
// bytes, the udev rule for a receiver on a many-port USB device or with an odd serial number,
// and the watch's words for a tty without a COM number and for a failed source.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/commands/Report.h"
#include "app/system/PortDetails.h"
#include "app/system/PortWatcher.h"
#include "app/cli/CliJson.h"
#include "platform/posix/PosixBackend.h"

namespace fs = std::filesystem;

namespace {

TEST(JsonText, ValidUtf8StaysAndOtherBytesReadAsLatin1) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ASCII", "u-blox AG", "u-blox AG"},
        {"two-byte UTF-8", "Gr\xc3\xbcn GmbH", "Gr\xc3\xbcn GmbH"},
        {"three-byte UTF-8", "\xe2\x84\xa2 GPS", "\xe2\x84\xa2 GPS"},
        {"four-byte UTF-8", "\xf0\x9f\x9b\xb0", "\xf0\x9f\x9b\xb0"},
        {"a Latin-1 byte", "caf\xe9", "caf\xc3\xa9"},
        {"a cut sequence", "\xc3", "\xc3\x83"},
        {"a lone continuation", "\x80x", "\xc2\x80x"},
        {"an overlong form", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"valid after invalid", "\xff\xc3\xbc", "\xc3\xbf\xc3\xbc"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::BytesToUtf8(c.in), c.out) << c.what;
}

void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void Link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
}

// sysfs below a private root in which `device` (a pseudo-terminal) is ttyUSB<interface> on
// interface `interface` of an FT2232 with `ports` serial interfaces, serial attribute
// `serial` (as the file holds it).
class UdevRuleOn : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("quorvane-udev-" + std::to_string(getpid()));
        fs::remove_all(root);
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        device = ptsname(master);
        plat::posix::SetSystemRoot(root.string());
    }
    void TearDown() override {
        plat::posix::SetSystemRoot("/");
        ::close(master);
        fs::remove_all(root);
    }
    void Make(int ports, int interface, const std::string& serial) {
        struct stat st{};
        ASSERT_EQ(::stat(device.c_str(), &st), 0);
        const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
        Write(usb / "idVendor", "0403\n");
        Write(usb / "idProduct", "6010\n");
        Write(usb / "serial", serial);
        fs::path mine;
        for (int i = 0; i < ports; ++i) {
            const std::string tty = "ttyUSB" + std::to_string(i);
            const fs::path iface = usb / ("1-1:1." + std::to_string(i));
            Write(iface / "bInterfaceNumber", "0" + std::to_string(i) + "\n");
            fs::create_directories(iface / tty / "tty" / tty);
            Link(iface / tty / "tty" / tty / "device", iface / tty);
            if (i == interface) mine = iface / tty / "tty" / tty;
        }
        // Interfaces without a serial port do not count.
        Write(usb / "1-1:1.9" / "bInterfaceNumber", "09\n");
        Link(root / "sys/dev/char" /
                 (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))),
             mine);
    }
    portdetails::PortInfo Info(const std::string& firstLine) const {
        portdetails::PortInfo info;
        info.device = device;
        info.kernelName = "ttyUSB1";
        info.usb = plat::PortUsbDevice{};
        info.usb->vendorId = "0403";
        info.usb->productId = "6010";
        info.usb->serial = firstLine;
        return info;
    }
    fs::path root;
    int master = -1;
    std::string device;
};

const std::string Head =
    "# /etc/udev/rules.d/60-gps.rules: /dev/gps0 for the receiver found on COM3 at 4800 Baud,\n"
    "# and ModemManager kept off it. Then: sudo udevadm control --reload-rules && sudo udevadm "
    "trigger\n";
const std::string Ids = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6010\", ";
const std::string Tail = "SYMLINK+=\"gps0\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";

// udev matches all the ATTRS of one rule on a single device; the interface number lives on
// the interface, the ids on the USB device, so the interface comes in through usb_id.
TEST_F(UdevRuleOn, OneOfTwoSerialInterfacesIsMatchedByItsNumber) {
    Make(2, 1, "FT123\n");
    const std::string ours = Ids + "ATTRS{serial}==\"FT123\", ";
    EXPECT_EQ(portdetails::UdevRule(Info("FT123"), 3, 4800),
              Head + "# the device has 2 serial interfaces: the rule takes interface 01 alone\n" +
                  ours + "IMPORT{builtin}=\"usb_id\"\n" + ours +
                  "ENV{ID_USB_INTERFACE_NUM}==\"01\", " + Tail);
}

TEST_F(UdevRuleOn, ASingleSerialInterfaceNeedsNoInterfaceMatch) {
    Make(1, 0, "FT123\n");
    EXPECT_EQ(portdetails::UdevRule(Info("FT123"), 3, 4800),
              Head + Ids + "ATTRS{serial}==\"FT123\", " + Tail);
}

TEST_F(UdevRuleOn, ASerialNumberWithALineBreakIsNotMatchedButSaid) {
    Make(1, 0, "FT1\nFT2\n");
    EXPECT_EQ(portdetails::UdevRule(Info("FT1"), 3, 4800),
              Head +
                  "# the serial number FT1\\x0aFT2 cannot be matched by a rule: the rule takes "
                  "any device of this vendor and product\n" +
                  Ids + Tail);
}

plat::PortChange Change(bool arrived, int number, const std::string& device) {
    plat::PortChange c;
    c.Arrived = arrived;
    c.Number = number;
    c.Device = device;
    return c;
}

// A tty no COM number leads to (a Wine prefix without an entry for it) that goes at once
// while brltty runs gets the hint too, and its going is worded as a going.
TEST(WatchWords, ATtyWithoutANumberThatVanishesIsHintedAndSaidGone) {
    using Clock = TVanishingPorts::Clock;
    const Clock::time_point t0{};
    TVanishingPorts ports;
    TPortChangeLines lines;
    const auto brltty = [] { return true; };
    EXPECT_FALSE(ports.Vanished(Change(true, 0, "/dev/ttyUSB0"), t0, brltty));
    EXPECT_EQ(lines.Line(Change(true, 0, "/dev/ttyUSB0")),
              "/dev/ttyUSB0 has appeared, but no COM number leads to it");
    const auto vanished = ports.Vanished(Change(false, 0, "/dev/ttyUSB0"),
                                         t0 + std::chrono::milliseconds(500), brltty);
    ASSERT_TRUE(vanished);
    EXPECT_EQ(VanishedHint(*vanished),
              "Hint: /dev/ttyUSB0 vanished less than a second after it appeared, and brltty "
              "runs - " + std::string(BrlttyFix));
    EXPECT_EQ(lines.Line(Change(false, 0, "/dev/ttyUSB0")), "/dev/ttyUSB0 has gone");
    plat::PortChange notice;
    notice.Notice = "poll: Invalid argument; trying again every 1 s";
    EXPECT_EQ(lines.Line(notice), "Watching for ports: poll: Invalid argument; trying again every 1 s");
    EXPECT_FALSE(ports.Vanished(notice, t0, brltty));
}

}  // namespace

// The receiver's line and a hint per finding: what it named, or only its systems; dates in
// ISO form, offsets in seconds with their direction.
TEST(ReceiverWords, TheReceiverLineAndEachFindingsHint) {
    TReceiverIdentity id;
    id.Systems = {"GPS", "GLONASS"};
    EXPECT_EQ(ReceiverText(id), "Receiver: a GPS+GLONASS receiver; it does not name itself");
    id.Maker = "u-blox";
    id.Model = "NEO-M8N-0";
    id.Firmware = "SPG 3.01";
    id.ProtocolVersion = "18.00";
    EXPECT_EQ(ReceiverText(id),
              "Receiver: u-blox NEO-M8N-0, firmware SPG 3.01, protocol version 18.00 (GPS+GLONASS)");

    using namespace std::chrono;
    const TUtcTime receiver = TUtcTime(sys_days(year_month_day{year(2007), month(5), day(4)}));
    THealthFinding rollover;
    rollover.Code = THealthCode::WeekRollover;
    rollover.ReceiverTime = receiver;
    rollover.CorrectedTime = receiver + hours(24 * 7 * 1024);
    rollover.WeeksBehind = 1024;
    EXPECT_EQ(HealthText(rollover),
              "Hint: the receiver's date 2007-05-04 is 1024 weeks behind (the GPS week number "
              "rollover); the true date is 2026-12-18: its firmware needs updating, or the time "
              "program a correction");
    THealthFinding finding;
    finding.Code = THealthCode::ClockOffset;
    finding.Offset = milliseconds(-3300);
    EXPECT_NE(HealthText(finding).find("differ by 3.3 s (the receiver behind)"), std::string::npos);
    finding.Code = THealthCode::AntennaOpen;
    finding.From = "GPTXT";
    EXPECT_EQ(HealthText(finding).rfind("Hint: the receiver says its antenna is open (GPTXT)", 0), 0u);
    finding.Code = THealthCode::NoFix;
    finding.Listened = milliseconds(2500);
    EXPECT_EQ(HealthText(finding).rfind("Hint: no valid fix in the 2.5 s", 0), 0u);
}
