// quorvane-cli watch: a port that appears is reported with its COM number and, with a type,
// searched alone; one that goes is reported gone; the same port told twice comes once. The
// ports appear through the real sources: a comN link added to the prefix's dosdevices folder
// (inotify), and the kernel's own device event for a tty.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "FindFixture.h"
#include "GpsSim.h"

using namespace testsupport;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class Watch : public ::testing::Test {
protected:
    void SetUp() override {
        prefix = MakeTempDir("watch");
        MakePrivateRoot(prefix);
        std::filesystem::create_directories(prefix + "/root/dev");
    }
    void TearDown() override {
        child.reset();
        RemoveTree(prefix);
    }

    // Starts `watch` with its options once `withDosdevices` decided whether the prefix has the
    // folder that then is the port list; returns once the watch said it is watching.
    void StartWatch(const std::vector<std::string>& options, bool withDosdevices) {
        if (withDosdevices) std::filesystem::create_directories(prefix + "/dosdevices");
        std::vector<std::string> args{QUORVANE_CLI, "watch"};
        args.insert(args.end(), options.begin(), options.end());
        child = std::make_unique<ChildProcess>(
            args, std::map<std::string, std::string>{{"WINEPREFIX", prefix},
                                                     {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}});
        ASSERT_TRUE(child->WaitForOut("\"event\":\"watching\"", 20s)) << child->Err();
    }

    static std::vector<json> Lines(const std::string& out) {
        std::vector<json> lines;
        for (const auto& line : SplitLines(out)) lines.push_back(json::parse(line, nullptr, false));
        return lines;
    }

    std::string prefix;
    std::unique_ptr<ChildProcess> child;
};

TEST_F(Watch, ALinkAddedToDosdevicesIsSearchedAloneAndOnceEndsAtTheFind) {
    gpssim::Simulator gps;  // no links of its own: the test adds the one the watch sees
    gps.AddPort(5, gpssim::NmeaReceiver{.baud = 4800});
    gps.Start();
    StartWatch({"other", "--once", "--json"}, true);
    std::filesystem::create_symlink(gps.SlavePath(5), prefix + "/dosdevices/com5");

    const ChildResult r = child->Finish(60s);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["sources"].back(), "dosdevices");
    EXPECT_EQ(lines[0]["type"], "other");
    EXPECT_EQ(lines[1]["event"], "arrived");
    EXPECT_EQ(lines[1]["source"], "dosdevices");
    EXPECT_EQ(lines[1]["port"], "COM5");
    EXPECT_EQ(lines[1]["state"], "OK");
    EXPECT_EQ(lines[1]["device"], gps.SlavePath(5));
    EXPECT_EQ(lines[2]["event"], "found");
    EXPECT_EQ(lines[2]["receiver"]["type"], "NMEA");
    EXPECT_EQ(lines[2]["receiver"]["port"], "COM5");
    EXPECT_EQ(lines[2]["receiver"]["rate"], 4800);
    // The found block and the advice of `find`, for COM5 alone.
    const auto& report = lines[2]["report"];
    EXPECT_NE(std::find(report.begin(), report.end(),
                        "NMEA Input found on Com Port : COM5 at 4800 Baud"),
              report.end())
        << report;
    // The fix line follows the found block, and is in the receiver as with `find --json`; only
    // what the receiver said of itself and its health comes after it.
    std::string last;
    for (const auto& line : report)
        if (line.get<std::string>().rfind("Hint: ", 0) != 0 && line.get<std::string>().rfind("Receiver: ", 0) != 0)
            last = line.get<std::string>();
    EXPECT_EQ(lines[2]["receiver"]["fix"]["text"], last);
    EXPECT_EQ(lines[2]["hints"], json::array());
}

TEST_F(Watch, APortToldTwiceComesOnceAndItsRemovalIsReported) {
    gpssim::Simulator gps;
    gps.AddPort(4, gpssim::SilentReceiver{});
    gps.Start();
    StartWatch({"--json"}, true);
    const std::string entry = prefix + "/dosdevices/com4";
    std::filesystem::create_symlink(gps.SlavePath(4), entry);
    ASSERT_TRUE(child->WaitForOut("\"event\":\"arrived\"", 20s)) << child->Err();
    // The same link again, put in place by a rename: the same port, no second arrival.
    std::filesystem::create_symlink(gps.SlavePath(4), entry + ".new");
    std::filesystem::rename(entry + ".new", entry);
    std::filesystem::remove(entry);
    ASSERT_TRUE(child->WaitForOut("\"event\":\"removed\"", 20s)) << child->Err();
    child->Signal(SIGINT);

    const ChildResult r = child->Finish(30s);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[1]["event"], "arrived");
    EXPECT_EQ(lines[1]["number"], 4);
    EXPECT_EQ(lines[2]["event"], "removed");
    EXPECT_EQ(lines[2]["number"], 4);
    EXPECT_EQ(lines[2]["device"], gps.SlavePath(4));
}

// While brltty runs, a port that goes again moments after it came was taken by it: the
// removal is followed by the hint that names brltty and the fix. (The test above, with no
// brltty under its root, shows that a quick removal alone gives none.)
TEST_F(Watch, APortThatVanishesWhileBrlttyRunsGetsTheHint) {
    std::filesystem::create_directories(prefix + "/root/proc/4242");
    std::ofstream(prefix + "/root/proc/4242/comm") << "brltty\n";
    gpssim::Simulator gps;
    gps.AddPort(6, gpssim::SilentReceiver{});
    gps.Start();
    StartWatch({"--json"}, true);
    const std::string entry = prefix + "/dosdevices/com6";
    std::filesystem::create_symlink(gps.SlavePath(6), entry);
    ASSERT_TRUE(child->WaitForOut("\"event\":\"arrived\"", 20s)) << child->Err();
    std::filesystem::remove(entry);
    ASSERT_TRUE(child->WaitForOut("\"event\":\"hint\"", 20s)) << child->Out();
    child->Signal(SIGINT);

    const ChildResult r = child->Finish(30s);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[2]["event"], "removed");
    const json& hint = lines[3];
    EXPECT_EQ(hint["cause"], "brltty");
    EXPECT_EQ(hint["port"], "COM6");
    EXPECT_EQ(hint["device"], gps.SlavePath(6));
    const std::string text = hint["text"];
    EXPECT_EQ(text.rfind("Hint: COM6 (" + gps.SlavePath(6) + ") vanished ", 0), 0u) << text;
    EXPECT_NE(text.find(" after it appeared, and brltty runs - brltty, the braille display "
                        "driver, takes USB serial adapters"),
              std::string::npos)
        << text;
}

// The ports there already are listed first, each with its device, then the watch waits.
TEST_F(Watch, PortsThereAlreadyAreListedBeforeTheWatching) {
    std::filesystem::create_directories(prefix + "/dosdevices");
    gpssim::Simulator gps(prefix + "/dosdevices");
    gps.AddPort(2, gpssim::SilentReceiver{});
    gps.AddPort(7, gpssim::SilentReceiver{});
    gps.Start();
    StartWatch({"--json"}, true);
    child->Signal(SIGINT);
    const ChildResult r = child->Finish(30s);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (int i : {0, 1}) {
        EXPECT_EQ(lines[i]["event"], "present");
        EXPECT_EQ(lines[i]["state"], "OK");
    }
    EXPECT_EQ(lines[0]["port"], "COM2");
    EXPECT_EQ(lines[0]["device"], gps.SlavePath(2));
    EXPECT_EQ(lines[1]["port"], "COM7");
    EXPECT_EQ(lines[2]["event"], "watching");

    child = std::make_unique<ChildProcess>(
        std::vector<std::string>{QUORVANE_CLI, "watch"},
        std::map<std::string, std::string>{{"WINEPREFIX", prefix},
                                           {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}});
    ASSERT_TRUE(child->WaitForErr("Waiting for a port to appear", 20s)) << child->Err();
    child->Signal(SIGTERM);
    const ChildResult plain = child->Finish(30s);
    EXPECT_EQ(plain.out, "COM2 is present: " + gps.SlavePath(2) + "\nCOM7 is present: " +
                             gps.SlavePath(7) + "\n");
}

// A port that goes while it is searched: the search says so once and stops trying it, and
// the watch's own line for its going does not say it again.
TEST_F(Watch, APortThatGoesWhileSearchedIsSaidToHaveGoneOnce) {
    gpssim::Simulator gps;
    gps.AddPort(5, gpssim::SilentReceiver{});
    gps.AddPort(6, gpssim::SilentReceiver{});
    gps.Start();
    std::filesystem::create_directories(prefix + "/dosdevices");
    child = std::make_unique<ChildProcess>(
        std::vector<std::string>{QUORVANE_CLI, "watch", "other"},
        std::map<std::string, std::string>{{"WINEPREFIX", prefix},
                                           {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}});
    ASSERT_TRUE(child->WaitForErr("Waiting for a port to appear", 20s)) << child->Err();
    std::filesystem::create_symlink(gps.SlavePath(5), prefix + "/dosdevices/com5");
    ASSERT_TRUE(child->WaitForErr("Waiting for input ... 2 (", 20s)) << child->Err();
    std::filesystem::remove(prefix + "/dosdevices/com5");
    ASSERT_TRUE(child->WaitForOut("COM5 has gone; the search stopped trying it\n", 20s))
        << child->Out();
    // Changes are taken in order: once COM6 is told, COM5's going was taken before it.
    std::filesystem::create_symlink(gps.SlavePath(6), prefix + "/dosdevices/com6");
    ASSERT_TRUE(child->WaitForOut("COM6 has appeared", 20s)) << child->Out();
    child->Signal(SIGTERM);
    const ChildResult r = child->Finish(30s);
    EXPECT_EQ(r.exitStatus, 143);
    EXPECT_NE(r.out.find("No NMEA data found on Com Port : COM5 at 4800 Baud\n"
                         "No NMEA data found on Com Port : COM5 at 9600 Baud\n"
                         "COM5 has gone; the search stopped trying it\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("COM5 has gone:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("COM5 at 19200"), std::string::npos) << r.out;
}

TEST_F(Watch, PlainLinesNameThePortItsDeviceAndItsGoing) {
    gpssim::Simulator gps;
    gps.AddPort(9, gpssim::SilentReceiver{});
    gps.Start();
    std::filesystem::create_directories(prefix + "/dosdevices");
    child = std::make_unique<ChildProcess>(
        std::vector<std::string>{QUORVANE_CLI, "watch"},
        std::map<std::string, std::string>{{"WINEPREFIX", prefix},
                                           {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}});
    // Off a terminal every status change is a line of its own on standard error.
    ASSERT_TRUE(child->WaitForErr("Waiting for a port to appear", 20s)) << child->Err();
    std::filesystem::create_symlink(gps.SlavePath(9), prefix + "/dosdevices/com9");
    ASSERT_TRUE(child->WaitForOut("COM9 has appeared: " + gps.SlavePath(9) + "\n", 20s))
        << child->Out();
    std::filesystem::remove(prefix + "/dosdevices/com9");
    ASSERT_TRUE(child->WaitForOut("COM9 has gone: " + gps.SlavePath(9) + "\n", 20s))
        << child->Out();
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Finish(30s).exitStatus, 143);
}

// The kernel sends a tty's event again when its action is written to the tty's uevent file.
// That needs root, and a machine without udevd, whose desktop would otherwise see it; the
// device name is resolved under the private root, where dev/ttyS0 leads to the simulator.
TEST_F(Watch, TheKernelsEventForATtyIsSearchedOnTheDeviceUnderTheRoot) {
    const char* uevent = "/sys/class/tty/ttyS0/uevent";
    if (::geteuid() != 0 || ::access("/run/udev/control", F_OK) == 0 ||
        ::access(uevent, W_OK) != 0)
        GTEST_SKIP() << "needs root, no udevd, and " << uevent;
    gpssim::Simulator gps;
    gps.AddPort(1, gpssim::NmeaReceiver{.baud = 9600});
    gps.Start();
    StartWatch({"other", "--once", "--json"}, false);
    const auto start = Lines(child->Out());
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(start[0]["sources"], json::array({"kernel"}));

    std::filesystem::create_symlink(gps.SlavePath(1), prefix + "/root/dev/ttyS0");
    std::ofstream(uevent) << "add";

    const ChildResult r = child->Finish(60s);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[1]["event"], "arrived");
    EXPECT_EQ(lines[1]["source"], "kernel");
    EXPECT_EQ(lines[1]["port"], "COM1");
    EXPECT_EQ(lines[2]["event"], "found");
    EXPECT_EQ(lines[2]["receiver"]["port"], "COM1");
    EXPECT_EQ(lines[2]["receiver"]["rate"], 9600);
}

TEST(WatchArguments, OnceNeedsATypeAndAnUnknownTypeIsAUsageError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{QUORVANE_CLI, "watch", "--once"},
          std::vector<std::string>{QUORVANE_CLI, "watch", "tomtom"}}) {
        ChildProcess p(args);
        EXPECT_EQ(p.Finish(10s).exitStatus, 2) << args.back();
    }
}

}  // namespace
