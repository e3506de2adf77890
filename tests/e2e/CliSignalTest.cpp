// Every way quorvane-cli is ended from outside while it has changed a port or taken a USB
// unit: the reader of its report goes away, the terminal closes (SIGHUP), SIGTERM, and
// SIGINT then SIGTERM back to back. Each row runs twice: `find other` held while COM1 (a
// simulated receiver's pseudo-terminal, set to cooked mode at 9600 7E1 beforehand) is open
// and set for the search, and `find garmin` held while a Garmin USB unit is taken from its
// kernel driver. Afterwards the program has ended with its own status, the terminal has every
// setting it had, no lock file is left and the unit is bound to its driver again.
//
// A preloaded library (HoldShim.cpp) gives the child the USB unit and holds it at the chosen
// moment, so the event always lands there.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "GpsSim.h"
#include "ProgramSupport.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

enum class Event { ReaderGone, Hangup, Terminate, InterruptThenTerminate };

struct Row {
    const char* name;
    Event event;
    int status;
};

const Row Rows[] = {
    {"reader goes away", Event::ReaderGone, 141},
    {"SIGHUP", Event::Hangup, 129},
    {"SIGTERM", Event::Terminate, 143},
    {"SIGINT then SIGTERM", Event::InterruptThenTerminate, 130},
};

struct Outcome {
    int status = -1;
    bool signalled = false;  // a signal ended it (status is then 128 + the signal)
    bool changedAtEvent = false;  // the port was set for the search / the unit detached then
    bool settingsKept = false;
    bool lockLeft = true;
    bool driverBound = false;
    std::string err;
};

bool SameSettings(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag || a.c_line != b.c_line ||
        cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b))
        return false;
    for (int i = 0; i < NCCS; ++i)
        if (a.c_cc[i] != b.c_cc[i]) return false;
    return true;
}

class CliSignalEnd : public ::testing::Test {
protected:
    void SetUp() override {
        root = prefix.Root() + "/root";
        for (const char* dir :
             {"/run/lock", "/proc/self", "/dev/bus/usb/001", "/sys/bus/usb/drivers/garmin_gps",
              "/sys/bus/usb/devices/1-2", "/sys/bus/usb/devices/1-2:1.0"})
            std::filesystem::create_directories(root + dir);
        std::ofstream(root + "/proc/self/mountinfo").flush();
        // The unit: found in sysfs, its node a character device that is no device at all.
        for (auto [file, text] : {std::pair{"idVendor", "091e"}, {"idProduct", "0003"},
                                  {"busnum", "1"}, {"devnum", "5"}})
            std::ofstream(root + "/sys/bus/usb/devices/1-2/" + file) << text << "\n";
        std::filesystem::create_symlink("/dev/null", root + "/dev/bus/usb/001/005");
        ASSERT_EQ(::mkfifo(Hold().c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(Release().c_str(), 0600), 0);

        sim = std::make_unique<gpssim::Simulator>(prefix.DosDevices());
        sim->AddPort(1, gpssim::SilentReceiver{});
        sim->Start();
        // Set and read back on the slave side, where a program using the port sets them.
        slave = ::open(sim->SlavePath(1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        termios cooked{};
        ASSERT_EQ(::tcgetattr(slave, &cooked), 0);
        cooked.c_iflag = ICRNL | IXON;
        cooked.c_oflag = OPOST | ONLCR;
        cooked.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
        cooked.c_cflag = (cooked.c_cflag & ~(CSIZE | PARODD | CSTOPB)) | CS7 | PARENB | CREAD;
        cfsetspeed(&cooked, B9600);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &cooked), 0);
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        ASSERT_EQ(cfgetospeed(&before), B9600);
        ASSERT_TRUE(before.c_lflag & ICANON);
    }
    void TearDown() override {
        if (slave >= 0) ::close(slave);
        sim.reset();
    }

    std::string Hold() const { return prefix.Root() + "/hold"; }
    std::string Release() const { return prefix.Root() + "/release"; }
    std::string DriverLink() const { return root + "/sys/bus/usb/devices/1-2:1.0/driver"; }
    bool DriverBound() const {
        struct stat st;
        return ::lstat(DriverLink().c_str(), &st) == 0;
    }
    bool LockLeft() const {
        for (const auto& e : std::filesystem::directory_iterator(root + "/run/lock"))
            if (e.path().filename().string().rfind("LCK..", 0) == 0) return true;
        return false;
    }
    bool SettingsKept() const {
        termios now{};
        return ::tcgetattr(slave, &now) == 0 && SameSettings(before, now);
    }

    // Runs `find type` until the hold, makes the row's event there, and lets it end.
    Outcome Run(const Row& row, const std::string& type) {
        Outcome o;
        // Each run starts from the same machine, whatever an earlier one left.
        ::tcsetattr(slave, TCSANOW, &before);
        ::ioctl(slave, TIOCNXCL);
        for (const auto& e : std::filesystem::directory_iterator(root + "/run/lock"))
            std::filesystem::remove(e.path());
        if (!DriverBound())
            std::filesystem::create_directory_symlink("../../drivers/garmin_gps", DriverLink());
        const int hold = ::open(Hold().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (hold < 0) return o;
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        // The preloaded library comes before the sanitizer's runtime, which then must not
        // insist on being first.
        asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
        const bool serial = type == "other";
        Process p({QUORVANE_CLI, "find", type},
                  Environment({{"WINEPREFIX", prefix.Root()},
                               {"QUORVANE_SYSTEM_ROOT", root},
                               {"QUORVANE_DEBUG", std::nullopt},
                               {"LD_PRELOAD", QUORVANE_HOLD_SHIM},
                               {"ASAN_OPTIONS", asan},
                               {"QUORVANE_SHIM_USB_NODE", root + "/dev/bus/usb/001/005"},
                               {"QUORVANE_SHIM_DRIVER_LINK", DriverLink()},
                               {"QUORVANE_SHIM_DRIVER", "../../drivers/garmin_gps"},
                               {"QUORVANE_SHIM_HOLD", Hold()},
                               {"QUORVANE_SHIM_RELEASE", Release()},
                               {"QUORVANE_SHIM_HOLD_LINE",
                                serial ? std::optional<std::string>(
                                             "No NMEA data found on Com Port : COM1 at 4800 Baud")
                                       : std::nullopt}}));
        // The FIFO's byte says the program is at the hold; its output is read meanwhile, so
        // it never waits on a full pipe.
        auto atHold = [hold](const std::string&, const std::string&) {
            pollfd h{hold, POLLIN, 0};
            return ::poll(&h, 1, 0) > 0;
        };
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        bool held = false;
        while (!(held = p.ReadUntil(atHold, 50ms)) && std::chrono::steady_clock::now() < deadline) {
        }
        ::close(hold);
        if (!held) {
            o.err = "never reached the hold\n" + p.err;
            return o;
        }
        o.changedAtEvent = serial ? !SettingsKept() && LockLeft() : !DriverBound();

        auto errHas = [](const char* part) {
            return [part](const std::string&, const std::string& err) {
                return err.find(part) != std::string::npos;
            };
        };
        switch (row.event) {
            case Event::ReaderGone: p.CloseOut(); break;
            case Event::Hangup:
            case Event::Terminate:
                p.Signal(row.event == Event::Hangup ? SIGHUP : SIGTERM);
                p.ReadUntil(errHas("cancelling"), 30s);
                break;
            case Event::InterruptThenTerminate:
                p.Signal(SIGINT);
                p.ReadUntil(errHas("cancelling"), 30s);
                p.Signal(SIGTERM);
                // Still held: the second signal alone must end it.
                p.ReadUntil([](const std::string&, const std::string&) { return false; }, 30s);
                break;
        }
        // Lets a program that is still there go on; one that has ended has no reader here.
        const int release = ::open(Release().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (release >= 0) ::close(release);
        o.status = p.Finish(60s);
        o.signalled = p.Signalled();
        o.settingsKept = SettingsKept();
        o.lockLeft = LockLeft();
        o.driverBound = DriverBound();
        o.err = p.err;
        return o;
    }

    WinePrefix prefix;
    std::string root;
    std::unique_ptr<gpssim::Simulator> sim;
    int slave = -1;
    termios before{};
};

const char* YesNo(bool b) { return b ? "yes" : "no"; }

std::string Status(const Outcome& o) {
    if (o.status < 0) return "none";
    return std::to_string(o.status) + (o.signalled ? " (killed)" : "");
}

TEST_F(CliSignalEnd, EveryEndingPutsThePortAndTheUnitBack) {
    std::string table =
        "event                | find other: status  termios same  LCK.. left | find garmin: "
        "status  termios same  LCK.. left  driver attached\n";
    for (const Row& row : Rows) {
        SCOPED_TRACE(row.name);
        const Outcome other = Run(row, "other");
        const Outcome garmin = Run(row, "garmin");
        char line[256];
        std::snprintf(line, sizeof line, "%-20s | %-18s  %-12s  %-10s | %-19s  %-12s  %-10s  %s\n",
                      row.name, Status(other).c_str(), YesNo(other.settingsKept),
                      YesNo(other.lockLeft), Status(garmin).c_str(), YesNo(garmin.settingsKept),
                      YesNo(garmin.lockLeft), YesNo(garmin.driverBound));
        table += line;
        for (const Outcome* o : {&other, &garmin}) {
            const bool serial = o == &other;
            SCOPED_TRACE(serial ? "find other" : "find garmin");
            EXPECT_TRUE(o->changedAtEvent) << (serial ? "the port was not set for the search"
                                                      : "the unit was not detached")
                                           << " when the event came";
            EXPECT_EQ(o->status, row.status) << o->err;
            EXPECT_FALSE(o->signalled) << "ended by a signal's default action";
            EXPECT_TRUE(o->settingsKept);
            EXPECT_FALSE(o->lockLeft);
            EXPECT_TRUE(o->driverBound);
            EXPECT_NE(o->err.find(row.event == Event::ReaderGone ? "standard output was closed"
                                                                 : "cancelling"),
                      std::string::npos)
                << o->err;
        }
    }
    std::printf("%s", table.c_str());
}

}  // namespace
