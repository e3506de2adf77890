// The real program in a real X server: the window comes up at its size, centred, a screenshot
// is kept as an artifact, and closing the window ends the program cleanly. On Qt's offscreen
// platform: a signal closes the window, and the program ends by itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramSupport.h"

#ifdef QUORVANE_HAVE_XLIB
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// An X server of our own on a display number it picks itself (-displayfd).
class Xvfb {
public:
    explicit Xvfb(const std::string& program) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        server_ = std::make_unique<Process>(
            std::vector<std::string>{program, "-displayfd", "3", "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp", "-noreset"},
            Environment({}), std::vector<std::pair<int, int>>{{fds[1], 3}});
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (number.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) return;
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Xvfb() {
        if (server_) {
            server_->Signal(SIGTERM);
            server_->Finish(10s);
        }
    }
    const std::string& Display() const { return display_; }

private:
    std::unique_ptr<Process> server_;
    std::string display_;
};

#ifdef QUORVANE_HAVE_XLIB
// The top-level window whose title is `title`, once it is mapped.
Window FindMappedWindow(Display* dpy, const std::string& title) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable)
            continue;
        for (Atom prop : {netName, static_cast<Atom>(XA_WM_NAME)}) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, children[i], prop, 0, 256, False, AnyPropertyType,
                                   &type, &format, &items, &after, &data) == Success &&
                data) {
                if (std::string(reinterpret_cast<char*>(data), items) == title)
                    found = children[i];
                XFree(data);
            }
            if (found) break;
        }
    }
    if (children) XFree(children);
    return found;
}
#endif

}  // namespace

TEST(Quorvane, WithoutADisplaySaysSoAndNamesTheCommandLine) {
    Process p({QUORVANE_GUI},
              Environment({{"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", std::nullopt}}));
    EXPECT_NE(p.Finish(30s), 0);
    EXPECT_NE(p.err.find("no display"), std::string::npos) << p.err;
    // Named by the path that runs it: the build folder's bin/ is not on the PATH.
    const std::string gui = QUORVANE_GUI;
    const std::string cli = gui.substr(0, gui.rfind('/') + 1) + "quorvane-cli";
    for (const char* command : {" ports", " find", " watch", " switch-to-nmea", " --help"})
        EXPECT_NE(p.err.find("\n  " + cli + command), std::string::npos) << command << p.err;
}

TEST(Quorvane, VersionAndHelpNeedNoDisplay) {
    const auto noDisplay = Environment({{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"QT_QPA_PLATFORM", std::nullopt}});
    Process version({QUORVANE_GUI, "--version"}, noDisplay);
    EXPECT_EQ(version.Finish(30s), 0) << version.err;
    EXPECT_EQ(version.out, "quorvane 1.11\n");
    Process help({QUORVANE_GUI, "--help"}, noDisplay);
    EXPECT_EQ(help.Finish(30s), 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: quorvane", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("quorvane-cli find garmin|magellan|other"), std::string::npos)
        << help.out;
    EXPECT_EQ(help.err, "");
}

TEST(Quorvane, WindowComesUpInXvfbAndClosesCleanly) {
#ifndef QUORVANE_HAVE_XLIB
    GTEST_SKIP() << "built without Xlib";
#else
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb server(xvfb);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";

    WinePrefix prefix;  // nothing the window might probe is a real device
    Process gui({QUORVANE_GUI}, Environment({{"DISPLAY", server.Display()},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"QT_QPA_PLATFORM", std::nullopt},
                                             {"WINEPREFIX", prefix.Root()}}));

    Display* dpy = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(dpy, nullptr);
    Window win = 0;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !win && std::chrono::steady_clock::now() < end;) {
        win = FindMappedWindow(dpy, "Quorvane - Version 1.11");
        if (!win) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(win, 0u) << "no window appeared";

    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(dpy, win, &attrs));
    EXPECT_EQ(attrs.width, 514);
    EXPECT_EQ(attrs.height, 493);
    // Centred on the 1024 x 768 screen (no window manager, so no frame).
    EXPECT_NEAR(attrs.x, (1024 - 514) / 2, 1);
    EXPECT_NEAR(attrs.y, (768 - 493) / 2, 1);

    // Let the first paint land before the picture is taken.
    std::this_thread::sleep_for(1s);
    const std::string importer = FindProgram("import");
    if (importer.empty()) {
        ADD_FAILURE() << "imagemagick's import is not installed";
    } else {
        std::filesystem::create_directories(QUORVANE_ARTIFACTS);
        const std::string shot = std::string(QUORVANE_ARTIFACTS) + "/quorvane-main-window.png";
        std::filesystem::remove(shot);
        Process snap({importer, "-display", server.Display(), "-window", "root", shot},
                     Environment({}));
        EXPECT_EQ(snap.Finish(60s), 0) << snap.err;
        EXPECT_TRUE(std::filesystem::exists(shot));
        if (std::filesystem::exists(shot)) {
            EXPECT_GT(std::filesystem::file_size(shot), 1000u);
        }
    }

    // The close box: WM_DELETE_WINDOW, as a window manager sends it.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, win, False, NoEventMask, &ev);
    XFlush(dpy);
    EXPECT_EQ(gui.Finish(30s), 0) << gui.err;
    XCloseDisplay(dpy);
#endif
}

// Under X, Qt starts a thread of its own to read the display's events while QApplication is
// made. Only the thread made to take them may take the signals that end the program: with two
// takers, two signals sent back to back could be handled at once. Every other thread holds
// all four back, and SIGTERM still ends the program with its status.
TEST(Quorvane, UnderXOneThreadAloneTakesTheEndingSignals) {
#ifndef QUORVANE_HAVE_XLIB
    GTEST_SKIP() << "built without Xlib";
#else
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb server(xvfb);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    WinePrefix prefix;
    Process gui({QUORVANE_GUI}, Environment({{"DISPLAY", server.Display()},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"QT_QPA_PLATFORM", std::nullopt},
                                             {"WINEPREFIX", prefix.Root()}}));
    Display* dpy = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(dpy, nullptr);
    Window win = 0;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !win && std::chrono::steady_clock::now() < end;) {
        win = FindMappedWindow(dpy, "Quorvane - Version 1.11");
        if (!win) std::this_thread::sleep_for(100ms);
    }
    XCloseDisplay(dpy);
    ASSERT_NE(win, 0u) << "no window appeared";

    const unsigned long long ending = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) |
                                      (1ull << (SIGHUP - 1)) | (1ull << (SIGQUIT - 1));
    int threads = 0;
    std::vector<std::string> takers;
    const std::string tasks = "/proc/" + std::to_string(gui.Pid()) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        std::string name, line;
        unsigned long long blocked = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(6);
            if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
        }
        ++threads;
        if ((blocked & ending) != ending)
            takers.push_back(name + " (" + task.path().filename().string() + ")");
    }
    EXPECT_GT(threads, 2);  // the window's, Qt's event reader and the signals' taker at least
    EXPECT_EQ(takers.size(), 1u) << ::testing::PrintToString(takers);

    gui.Signal(SIGTERM);
    EXPECT_EQ(gui.Finish(30s), 128 + SIGTERM) << gui.err;
#endif
}

// SIGHUP, as when the terminal it was started from closes: the program closes its window and
// ends by itself, with 128 + the signal's number, instead of dying of the signal.
TEST(Quorvane, SighupClosesTheWindowAndEndsWithItsStatus) {
    WinePrefix prefix;  // nothing the window might probe is a real device
    Process gui({QUORVANE_GUI}, Environment({{"QT_QPA_PLATFORM", "offscreen"},
                                             {"DISPLAY", std::nullopt},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"WINEPREFIX", prefix.Root()}}));
    // Sent once the program catches it; before that it would only show the default action.
    auto caught = [&gui] {
        std::ifstream status("/proc/" + std::to_string(gui.Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGHUP - 1)) & 1;
        return 0ull;
    };
    bool ready = false;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !(ready = caught()) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(ready) << "the program never caught SIGHUP";
    gui.Signal(SIGHUP);
    EXPECT_EQ(gui.Finish(30s), 129) << gui.err;
    EXPECT_FALSE(gui.Signalled());
}
