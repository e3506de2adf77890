// Ports beyond Wine's three families, end to end: a private root whose dev/ holds a UART slot
// with no chip, a USB adapter past a gap, a modem-class port, a board UART with its alias, an
// i.MX UART and an rfcomm link, each (but the empty slot) a link to a pseudo-terminal; and
// receivers found on a board UART and on an rfcomm link.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "GpsSim.h"
#include "ProgramSupport.h"

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class PrivateDev : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qv-dev-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        fs::create_directories(root / "dev");
        fs::create_directories(root / "prefix");  // a Wine prefix with no dosdevices folder
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void Write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    Process Run(std::vector<std::string> argv) {
        return Process(argv, Environment({{"WINEPREFIX", (root / "prefix").string()},
                                          {"QUORVANE_SYSTEM_ROOT", root.string()},
                                          {"HOME", (root / "prefix").string()}}));
    }
    fs::path root;
};

TEST_F(PrivateDev, VerbosePortsListEveryFamilyWithItsAliasAndBluetoothLink) {
    Pty usb1, acm0, ama0, mxc1, rfcomm0;
    // The UART slot has no chip behind it: sysfs says type 0.
    Write(root / "dev/ttyS0", "");
    Write(root / "sys/class/tty/ttyS0/type", "0\n");
    fs::create_symlink(usb1.SlavePath(), root / "dev/ttyUSB1");
    fs::create_symlink(acm0.SlavePath(), root / "dev/ttyACM0");
    fs::create_symlink(ama0.SlavePath(), root / "dev/ttyAMA0");
    fs::create_symlink("ttyAMA0", root / "dev/serial0");
    fs::create_symlink(mxc1.SlavePath(), root / "dev/ttymxc1");
    fs::create_symlink(rfcomm0.SlavePath(), root / "dev/rfcomm0");
    Write(root / "sys/class/tty/rfcomm0/address", "00:1A:7D:DA:71:13\n");
    Write(root / "sys/class/tty/rfcomm0/channel", "1\n");

    Process p = Run({QUORVANE_CLI, "ports", "-v"});
    ASSERT_EQ(p.Finish(), 0) << p.err;
    const std::string dev = root.string() + "/dev/";
    const std::vector<std::string> expected = {
        "COM2  OK",
        "    device: " + dev + "ttyACM0 (numbered like Wine)",
        "    family: USB modem-class (CDC-ACM) device",
        "COM3  OK",
        "    device: " + dev + "ttyUSB1 (numbered after Wine's ports)",
        "    family: USB serial adapter",
        "COM4  OK",
        "    device: " + dev + "ttyAMA0 (numbered after Wine's ports)",
        "    family: board UART (ARM PL011, Raspberry Pi)",
        "    alias: /dev/serial0",
        "COM5  OK",
        "    device: " + dev + "ttymxc1 (numbered after Wine's ports)",
        "    family: board UART (NXP i.MX)",
        "COM6  OK",
        "    device: " + dev + "rfcomm0 (numbered after Wine's ports)",
        "    family: Bluetooth serial link (RFCOMM)",
        "    Bluetooth: remote device 00:1A:7D:DA:71:13, channel 1",
    };
    // USB lines (the adapters have no sysfs here) aside, the listing is exactly this.
    std::vector<std::string> lines;
    for (const auto& line : Lines(p.out))
        if (line.rfind("    warning:", 0) != 0) lines.push_back(line);
    EXPECT_EQ(lines, expected) << p.out;
}

// A receiver on a board UART found by the quick search, and one behind rfcomm by the walk.
TEST_F(PrivateDev, ReceiversAreFoundOnABoardUartAndOnAnRfcommLink) {
    gpssim::Simulator sim;
    sim.AddPort(1, gpssim::NmeaReceiver{.baud = 9600});
    sim.AddPort(2, gpssim::NmeaReceiver{.baud = 4800});
    sim.Start();
    Pty quiet;
    fs::create_symlink(quiet.SlavePath(), root / "dev/ttyS0");
    fs::create_symlink(sim.SlavePath(1), root / "dev/ttyAMA0");

    Process quick = Run({QUORVANE_CLI, "find", "other", "--quick"});
    ASSERT_EQ(quick.Finish(120s), 0) << quick.out << quick.err;
    const auto found = Lines(quick.out);
    EXPECT_NE(std::find(found.begin(), found.end(),
                        "NMEA Input found on Com Port : COM2 at 9600 Baud"),
              found.end())
        << quick.out;

    fs::remove(root / "dev/ttyAMA0");
    fs::remove(root / "dev/ttyS0");
    fs::create_symlink(sim.SlavePath(2), root / "dev/rfcomm0");
    Process walk = Run({QUORVANE_CLI, "find", "other"});
    ASSERT_EQ(walk.Finish(120s), 0) << walk.out << walk.err;
    const auto walked = Lines(walk.out);
    EXPECT_NE(std::find(walked.begin(), walked.end(),
                        "NMEA Input found on Com Port : COM1 at 4800 Baud"),
              walked.end())
        << walk.out;
}

}  // namespace
