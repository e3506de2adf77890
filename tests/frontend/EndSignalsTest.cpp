// A signal in the middle of "Find GPS": the window closes as if the user had closed it, the
// search winds down, and its port (a terminal in cooked mode at 9600 7E1) goes back with
// every setting it had and no lock file left.
#include <QPushButton>
#include <QTimer>

#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <fstream>

#include "FrontEndFixture.h"
#include "GpsSim.h"
#include "app/qt/EndSignals.h"
#include "platform/posix/PosixBackend.h"

namespace {

bool SameSettings(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag || a.c_line != b.c_line ||
        cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b))
        return false;
    for (int i = 0; i < NCCS; ++i)
        if (a.c_cc[i] != b.c_cc[i]) return false;
    return true;
}

class EndSignalsTest : public FrontEndTest {
protected:
    void SetUp() override {
        FrontEndTest::SetUp();
        // The lock folder the search uses is the test's own.
        root = prefix.Root() + "/root";
        std::filesystem::create_directories(root + "/run/lock");
        std::filesystem::create_directories(root + "/proc/self");
        std::ofstream(root + "/proc/self/mountinfo").flush();
        savedRoot = plat::SystemRoot();
        plat::posix::SetSystemRoot(root);
    }
    void TearDown() override {
        if (slave >= 0) ::close(slave);
        plat::posix::SetSystemRoot(savedRoot);
        FrontEndTest::TearDown();
    }
    bool Locked() const {
        for (const auto& e : std::filesystem::directory_iterator(root + "/run/lock"))
            if (e.path().filename().string().rfind("LCK..", 0) == 0) return true;
        return false;
    }

    std::string root;
    std::string savedRoot;
    int slave = -1;
};

TEST_F(EndSignalsTest, TheFirstSignalClosesTheWindowAndPutsThePortBack) {
    gpssim::Simulator gps(prefix.DosDevices());
    gps.AddPort(1, gpssim::SilentReceiver{});
    gps.Start();
    slave = ::open(gps.SlavePath(1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(slave, &cooked), 0);
    cooked.c_iflag = ICRNL | IXON;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    cooked.c_cflag = (cooked.c_cflag & ~(CSIZE | PARODD | CSTOPB)) | CS7 | PARENB | CREAD;
    cfsetspeed(&cooked, B9600);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &cooked), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);

    qtfe::EndSignals ends;
    ASSERT_TRUE(ends.Catch());
    window->show();
    fmMainform->cGpsType.SetItemIndex(2);
    bool commandReturned = false;
    QTimer::singleShot(0, [&] {
        window->FindGpsButton()->click();
        commandReturned = true;
    });
    // The signal goes to the process once the search has set the port and locked it; any of
    // its threads may take it.
    bool sent = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        termios now{};
        if (sent || ::tcgetattr(slave, &now) != 0 || SameSettings(before, now) || !Locked())
            return;
        sent = true;
        ::kill(::getpid(), SIGTERM);
    });
    watch.start(20);
    QTimer guard;  // a hang fails the test instead of blocking it
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(1); });
    guard.start(60000);

    EXPECT_EQ(QApplication::exec(), 0) << "the loop did not end after the signal";
    guard.stop();
    watch.stop();
    ASSERT_TRUE(sent) << "the search never set the port";
    EXPECT_EQ(qtfe::EndSignals::Received(), SIGTERM);
    EXPECT_TRUE(commandReturned);
    EXPECT_FALSE(fmMainform->CommandRunning());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(fmMainform->cp1->Connected());
    const auto& lines = fmMainform->Memo1.Lines;
    ASSERT_GT(lines.Count(), 0);
    EXPECT_EQ(lines[lines.Count() - 1], "Cancelled");
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));
    EXPECT_FALSE(Locked());
}

}  // namespace
