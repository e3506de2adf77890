// find --emit gpsd|udev: the configuration for the receiver found, on standard output alone,
// from what a private system root shows of its device: a USB adapter with and without a
// serial number and a by-id link, and a UART of the machine.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "FindFixture.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Relative, as the kernel and udev make them, so the tree resolves inside itself.
void Link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
}

// sysfs below `root` in which the character device `device` is the tty `name`, on a PL2303
// adapter (with `serial`, "" for none) or, without `usb`, on the machine's own UART.
void FakeTty(const fs::path& root, const std::string& device, const std::string& name, bool usb,
             const std::string& serial = "") {
    struct stat st{};
    ASSERT_EQ(::stat(device.c_str(), &st), 0) << device;
    const fs::path sys = root / "sys";
    const fs::path parent = usb ? sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2"
                                : sys / "devices/platform/serial8250";
    const fs::path port = usb ? parent / "1-2:1.0" / name : parent;
    fs::create_directories(port / "tty" / name);
    if (usb) {
        Write(parent / "idVendor", "067b\n");
        Write(parent / "idProduct", "2303\n");
        Write(parent / "product", "USB-Serial Controller\n");
        if (!serial.empty()) Write(parent / "serial", serial + "\n");
    }
    Link(port / "tty" / name / "device", port);
    Link(sys / "dev/char" /
             (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))),
         port / "tty" / name);
    // The node udev makes, and its by-id link for an adapter that has a serial number.
    fs::create_directories(root / "dev");
    fs::create_symlink(device, root / "dev" / name);
    if (usb && !serial.empty()) {
        const fs::path byId = root / "dev/serial/by-id";
        fs::create_directories(byId);
        fs::create_symlink("../../" + name,
                           byId / ("usb-Prolific_Technology_Inc._USB-Serial_Controller_" +
                                   serial + "-if00-port0"));
    }
}

class Emit : public testsupport::FindFixture {
protected:
    Emit() : FindFixture(QUORVANE_CLI, "other") {}
    std::string Root() const { return prefix + "/root"; }

    testsupport::ChildResult Run(const std::string& what) {
        auto r = StartFind({}, {"--emit", what})->Finish(60s);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // The report is on standard error, unchanged.
        EXPECT_NE(r.err.find("\nNMEA Input found on Com Port : COM1 at 4800 Baud\n"),
                  std::string::npos)
            << r.err;
        return r;
    }
};

const char* const Header = "# /etc/udev/rules.d/60-gps.rules: /dev/gps0 for the receiver found "
                           "on COM1 at 4800 Baud,\n# and ModemManager kept off it. Then: sudo "
                           "udevadm control --reload-rules && sudo udevadm trigger\n";

TEST_F(Emit, AUsbAdapterWithASerialNumberByItsByIdLink) {
    Sim().AddPort(1, gpssim::NmeaReceiver{.baud = 4800});
    Sim().Start();
    FakeTty(Root(), Sim().SlavePath(1), "ttyUSB0", true, "A1B2");
    EXPECT_EQ(Run("gpsd").out,
              "# /etc/default/gpsd for the receiver found on COM1 at 4800 Baud\n"
              "DEVICES=\"/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_"
              "A1B2-if00-port0\"\n"
              "# not a UART of the machine: the receiver sets the pace, so no -s\n"
              "GPSD_OPTIONS=\"\"\n");
    EXPECT_EQ(Run("udev").out,
              std::string(Header) +
                  "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"067b\", ATTRS{idProduct}==\"2303\", "
                  "ATTRS{serial}==\"A1B2\", SYMLINK+=\"gps0\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
}

TEST_F(Emit, AUsbAdapterWithoutASerialNumberIsSaidToMayMove) {
    Sim().AddPort(1, gpssim::NmeaReceiver{.baud = 4800});
    Sim().Start();
    FakeTty(Root(), Sim().SlavePath(1), "ttyUSB0", true);
    EXPECT_EQ(Run("gpsd").out,
              "# /etc/default/gpsd for the receiver found on COM1 at 4800 Baud\n"
              "# udev made no /dev/serial/by-id link for it: this name may change with the "
              "socket\n"
              "DEVICES=\"" + Sim().SlavePath(1) + "\"\n"
              "# not a UART of the machine: the receiver sets the pace, so no -s\n"
              "GPSD_OPTIONS=\"\"\n");
    EXPECT_EQ(Run("udev").out,
              std::string(Header) +
                  "# the device has no USB serial number: the rule takes any device of this "
                  "vendor and product\n"
                  "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"067b\", ATTRS{idProduct}==\"2303\", "
                  "SYMLINK+=\"gps0\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
}

TEST_F(Emit, AUartOfTheMachineByItsKernelNameWithItsRate) {
    // No dosdevices folder: COM1 is the root's dev/ttyS0, numbered like Wine. That node is a
    // link to the simulator's pseudo-terminal under the private root; "/dev/ttyS0" below is
    // only the name the configuration gives it, and the machine's own is never opened.
    sim = std::make_unique<gpssim::Simulator>("");
    sim->AddPort(1, gpssim::NmeaReceiver{.baud = 4800});
    sim->Start();
    FakeTty(Root(), sim->SlavePath(1), "ttyS0", false);
    EXPECT_EQ(Run("gpsd").out,
              "# /etc/default/gpsd for the receiver found on COM1 at 4800 Baud\n"
              "DEVICES=\"/dev/ttyS0\"\n"
              "GPSD_OPTIONS=\"-s 4800\"\n");
    EXPECT_EQ(Run("udev").out,
              std::string(Header) + "SUBSYSTEM==\"tty\", KERNEL==\"ttyS0\", SYMLINK+=\"gps0\", "
                                    "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
}

TEST_F(Emit, NothingFoundPrintsNothing) {
    Sim().AddPort(1, gpssim::SilentReceiver{});
    Sim().Start();
    auto cli = StartFind({}, {"--emit", "gpsd"});
    ASSERT_TRUE(cli->WaitForErr("Baud rate : 9600", 20s)) << cli->Err();
    cli->Signal(SIGINT);
    const auto r = cli->Finish(30s);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.exitStatus, 0);
}

}  // namespace
