// Ports coming and going on Linux: libudev's monitor on the tty subsystem and, where a
// dosdevices folder is the port list, inotify on that folder. Everything is resolved under the
// system root, so a test's devices stand in for the machine's.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/Numbers.h"
#include "platform/Platform.h"
#include "platform/PortWatch.h"
#include "platform/posix/PosixBackend.h"

namespace plat {

namespace {

// Where udevd runs it owns this socket; libudev asks the same question.
bool UdevdRuns() { return ::access((SystemRoot() + "run/udev/control").c_str(), F_OK) == 0; }

std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool Exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// The n of a dosdevices entry "comN" or "COMN", 0 for any other name.
int EntryNumber(const std::string& name) {
    if (name.size() < 4 || (name.compare(0, 3, "com") != 0 && name.compare(0, 3, "COM") != 0))
        return 0;
    const auto n = ParseNumber<int>(std::string_view(name).substr(3), 1, 255);
    return n && name[3] != '0' ? *n : 0;
}

struct Present {
    std::string device;     // as the port list names it
    std::string canonical;  // where that leads, when it led somewhere
};

class PosixPortWatch : public PortWatch {
public:
    ~PosixPortWatch() override {
        CloseSources();
        for (int fd : {wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }

    bool Open(std::string* error) {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            if (error) *error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        if (!OpenSources(error)) return false;
        for (int n = 1; n <= 255; ++n) {
            const std::string path = posix::ComPortPath(n);
            if (!path.empty() && Exists(path)) present_[n] = {path, Canonical(path)};
        }
        return true;
    }

    std::vector<std::string> Sources() const override {
        std::vector<std::string> sources;
        if (monitor_) sources.push_back(source_);
        if (inotify_ >= 0) sources.push_back("dosdevices");
        return sources;
    }

    std::vector<PortChange> Wait() override {
        std::vector<PortChange> changes;
        if (broken_ && (!Reopen(changes) || !changes.empty())) return changes;
        while (changes.empty()) {
            pollfd fds[3] = {{wake_[0], POLLIN, 0},
                             {monitor_ ? udev_monitor_get_fd(monitor_) : -1, POLLIN, 0},
                             {inotify_, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                Fail(std::string("poll: ") + std::strerror(errno));
                return changes;
            }
            if (fds[1].revents & (POLLERR | POLLNVAL)) {
                Fail("the " + source_ + " device monitor failed");
                return changes;
            }
            if (fds[2].revents & (POLLERR | POLLNVAL)) {
                Fail(folder_ + " can no longer be watched");
                return changes;
            }
            if (fds[1].revents & POLLIN) ReadMonitor(changes);
            if (fds[2].revents & POLLIN) ReadFolder(changes);
            if (fds[0].revents & POLLIN) {
                DrainWake();
                break;
            }
        }
        return changes;
    }

    void Interrupt() override {
        const char c = 'w';
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    }

    std::string TakeTrouble() override {
        std::string t;
        t.swap(trouble_);
        return t;
    }

private:
    void DrainWake() {
        char drained[64];
        while (::read(wake_[0], drained, sizeof drained) > 0) {
        }
    }

    // A source failed: it is said once, the watch pauses (an interrupt ends the pause) and
    // its sources are opened again at the next Wait().
    void Fail(const std::string& why) {
        if (!broken_) trouble_ = why + "; trying again every " +
                                 std::to_string(RetryAfterMs / 1000) + " s";
        broken_ = true;
        Pause();
    }

    void Pause() {
        pollfd wake{wake_[0], POLLIN, 0};
        const int r = ::poll(&wake, 1, RetryAfterMs);
        if (r > 0 && (wake.revents & POLLIN)) {
            DrainWake();
        } else if (r < 0) {
            // Even the pause cannot poll: sleep it out.
            timespec t{RetryAfterMs / 1000, (RetryAfterMs % 1000) * 1000000L};
            ::nanosleep(&t, nullptr);
        }
    }

    void CloseSources() {
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
        if (inotify_ >= 0) ::close(inotify_);
        monitor_ = nullptr;
        udev_ = nullptr;
        inotify_ = -1;
    }

    // Opens the sources afresh, and tells what came and went while they were down. False
    // (after a pause) while none can be opened.
    bool Reopen(std::vector<PortChange>& changes) {
        CloseSources();
        std::string why;
        if (!OpenSources(&why)) {
            Pause();
            return false;
        }
        broken_ = false;
        std::string list;
        for (const auto& source : Sources()) list += (list.empty() ? "" : ", ") + source;
        trouble_ += (trouble_.empty() ? "" : "; ") + std::string("watching again (") + list + ")";
        for (int n = 1; n <= 255; ++n) {
            const std::string path = posix::ComPortPath(n);
            if (path.empty() || !Exists(path)) {
                Remove(n, "rescan", changes);
            } else {
                Add(n, path, "rescan", changes);
            }
        }
        return true;
    }

    bool OpenSources(std::string* error) {
        std::string why;
        udev_ = udev_new();
        if (udev_) {
            source_ = UdevdRuns() ? "udev" : "kernel";
            monitor_ = udev_monitor_new_from_netlink(udev_, source_.c_str());
            if (monitor_ &&
                (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
                 udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
                 udev_monitor_enable_receiving(monitor_) < 0)) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            }
            if (!monitor_) why = "the " + source_ + " device monitor cannot be opened";
        } else {
            why = "libudev cannot be used";
        }
        folder_ = posix::DosDevicesFolder();
        if (!folder_.empty()) {
            inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            if (inotify_ >= 0 &&
                ::inotify_add_watch(inotify_, folder_.c_str(),
                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_ONLYDIR) < 0) {
                ::close(inotify_);
                inotify_ = -1;
            }
            if (inotify_ < 0) why += (why.empty() ? "" : "; ") + folder_ + " cannot be watched";
        }
        if (!monitor_ && inotify_ < 0) {
            if (error) *error = why;
            return false;
        }
        return true;
    }

    void ReadMonitor(std::vector<PortChange>& changes) {
        while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
            const char* action = udev_device_get_action(dev);
            const char* subsystem = udev_device_get_subsystem(dev);
            const char* name = udev_device_get_property_value(dev, "DEVNAME");
            std::string node = name ? name : "";
            if (node.rfind("/dev/", 0) == 0) node.erase(0, 5);
            // A name that climbs out of dev/ is nothing this watch looks at.
            if (action && subsystem && !node.empty() && node.find("..") == std::string::npos) {
                const std::string device = SystemRoot() + "dev/" + node;
                const bool add = std::strcmp(action, "add") == 0;
                const bool remove = std::strcmp(action, "remove") == 0;
                if (std::strcmp(subsystem, "tty") == 0) {
                    if (add) Arrived(device, source_, changes);
                    if (remove) Removed(device, source_, changes);
                } else if (std::strcmp(subsystem, "usb") == 0) {
                    const char* product = udev_device_get_property_value(dev, "PRODUCT");
                    if (add && product && IsGarminUsbProduct(product) && garmins_.insert(device).second)
                        changes.push_back({true, 0, device, source_, true});
                    // The removal of a device gone no longer says what it was.
                    if (remove && garmins_.erase(device))
                        changes.push_back({false, 0, device, source_, true});
                }
            }
            udev_device_unref(dev);
        }
    }

    void ReadFolder(std::vector<PortChange>& changes) {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const auto got = ::read(inotify_, buf, sizeof buf);
            if (got <= 0) return;
            for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += sizeof(inotify_event) + e->len;
                const std::string entry = e->len ? std::string(e->name) : std::string();
                const int n = EntryNumber(entry);
                if (n == 0) continue;
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                    const std::string path = folder_ + "/" + entry;
                    if (Exists(path)) Add(n, path, "dosdevices", changes);
                } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    Remove(n, "dosdevices", changes);
                }
            }
        }
    }

    // The COM number the port list gives a device node, 0 when none.
    static int NumberOf(const std::string& device) {
        const std::string canonical = Canonical(device);
        for (int n = 1; n <= 255; ++n) {
            const std::string path = posix::ComPortPath(n);
            if (path.empty()) continue;
            if (path == device || (!canonical.empty() && Canonical(path) == canonical)) return n;
        }
        return 0;
    }

    void Arrived(const std::string& device, const std::string& source,
                 std::vector<PortChange>& changes) {
        // A device with no node under the root is none of this system's ports.
        if (!Exists(device)) return;
        const int n = NumberOf(device);
        if (n == 0) {
            // Kept, so that its removal is told too: a tty that goes moments after it came
            // (brltty took it) is worth a hint even where it never got a number.
            if (unnumbered_.insert(device).second) changes.push_back({true, 0, device, source});
            return;
        }
        Add(n, posix::ComPortPath(n), source, changes);
    }

    void Removed(const std::string& device, const std::string& source,
                 std::vector<PortChange>& changes) {
        const bool unnumbered = unnumbered_.erase(device) != 0;
        for (const auto& [n, p] : present_) {
            if (p.device == device || p.canonical == device) {
                Remove(n, source, changes);
                return;
            }
        }
        if (unnumbered) changes.push_back({false, 0, device, source});
    }

    void Add(int n, const std::string& path, const std::string& source,
             std::vector<PortChange>& changes) {
        const Present now{path, Canonical(path)};
        // Events are read after the fact: an entry that is gone again, or leads nowhere, by
        // now brought no port; its removal, if it had been one, comes as an event of its own.
        if (now.canonical.empty()) return;
        const auto it = present_.find(n);
        // The same port told twice (by one source again, or by the other) is one arrival.
        if (it != present_.end() && it->second.canonical == now.canonical) return;
        present_[n] = now;
        changes.push_back({true, n, now.canonical, source});
    }

    void Remove(int n, const std::string& source, std::vector<PortChange>& changes) {
        const auto it = present_.find(n);
        if (it == present_.end()) return;
        const std::string device = it->second.canonical.empty() ? it->second.device
                                                                : it->second.canonical;
        present_.erase(it);
        changes.push_back({false, n, device, source});
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::string source_;
    std::string folder_;
    int inotify_ = -1;
    int wake_[2] = {-1, -1};
    std::map<int, Present> present_;
    std::set<std::string> garmins_;  // Garmin USB receivers seen arriving
    std::set<std::string> unnumbered_;  // ttys seen arriving that no COM number led to
    bool broken_ = false;  // a source failed: opened again at the next Wait()
    std::string trouble_;  // for TakeTrouble
};

}  // namespace

std::unique_ptr<PortWatch> OpenPortWatch(std::string* error) {
    auto watch = std::make_unique<PosixPortWatch>();
    if (!watch->Open(error)) return nullptr;
    return watch;
}

}  // namespace plat
