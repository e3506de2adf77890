#include "platform/posix/PosixPortUse.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/Numbers.h"
#include "platform/posix/PosixBackend.h"

namespace plat::posix {

namespace {

// Unix98 pseudo-terminal slaves: majors 136 to 143, no sysfs entry of their own.
bool IsPtySlave(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }
unsigned PtyIndex(dev_t rdev) { return (major(rdev) - 136) * 256 + minor(rdev); }
const dev_t PtyMultiplexer = makedev(5, 2);
const dev_t ControllingTty = makedev(5, 0);
const dev_t ConsoleDevice = makedev(5, 1);

std::string SysCharEntry(dev_t rdev) {
    return SystemRoot() + "sys/dev/char/" + std::to_string(major(rdev)) + ":" +
           std::to_string(minor(rdev));
}

std::string LinkBaseName(const std::string& link) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string t(target, static_cast<std::size_t>(n));
    auto slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::mutex hookMutex;
std::atomic<bool> hookSet{false};
std::function<void(const std::string&)> attributeHook;

// The character device a descriptor entry (`name` in the fd folder `dirFd`) leads to, 0 for
// anything else. Following the entry with stat would ask the file's own file system for its
// attributes, and one that no longer answers (a FUSE server that stopped, an NFS server gone)
// holds the caller forever. readlink only prints the path the kernel keeps, and only what is
// below /dev is asked about, without waiting for the file system to bring its attributes up
// to date.
dev_t DeviceOfDescriptor(int dirFd, const char* name) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dirFd, name, target, sizeof target - 1);
    if (n < 5 || std::memcmp(target, "/dev/", 5) != 0) return 0;
    if (hookSet.load(std::memory_order_relaxed)) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            hook = attributeHook;
        }
        if (hook) hook(std::string(target, static_cast<std::size_t>(n)));
    }
    struct statx st{};
    if (::statx(dirFd, name, AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0) return 0;
    if (!S_ISCHR(st.stx_mode)) return 0;
    return makedev(st.stx_rdev_major, st.stx_rdev_minor);
}

// The kernel's name of a character device (ttyS0, ttyUSB0), or "" when sysfs has none.
std::string KernelName(dev_t rdev) { return LinkBaseName(SysCharEntry(rdev)); }

bool IsConsole(dev_t rdev) {
    if (rdev == ConsoleDevice || rdev == ControllingTty) return true;
    const std::string name = KernelName(rdev);
    if (name.empty()) return false;
    std::ifstream in(SystemRoot() + "sys/class/tty/console/active");
    for (std::string word; in >> word;)
        if (word == name) return true;
    return false;
}

bool IsAlive(int pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The pid in a lock file: ten ASCII digits and a newline (HDB UUCP), or a binary int (old
// UUCP). 0 when there is none.
int LockFilePid(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    char buf[64] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    if (n == static_cast<ssize_t>(sizeof(int))) {
        bool text = true;
        for (int i = 0; i < n; ++i)
            if (!(buf[i] == ' ' || buf[i] == '\n' || (buf[i] >= '0' && buf[i] <= '9')))
                text = false;
        if (!text) {
            int pid = 0;
            std::memcpy(&pid, buf, sizeof pid);
            return pid;
        }
    }
    // Padded with spaces and ended by a newline; anything else around the digits makes it
    // no pid, like an unreadable file.
    std::string_view text(buf, static_cast<std::size_t>(n));
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return plat::ParseNumber<int>(text, 1, INT_MAX - 1).value_or(0);
}

// A file name in the lock folder that nobody can know in advance. The folder is writable by
// every user: a name known beforehand (our pid, say) could already be someone else's file,
// or a link to a file of ours, waiting to be written through.
std::string UnguessableName(const std::string& folder) {
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet, this early after boot: a weaker name, still created exclusively.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                       (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                                       (static_cast<unsigned long long>(::getpid()) << 40);
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = folder + "/LTMP.";
    for (unsigned char b : bytes) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name;
}

// Our lock's content in a new file of our own, or "" when the folder does not let us make
// one. O_EXCL and O_NOFOLLOW refuse whatever is already at the name, so no file or link
// that another user put there is ever written or linked into place as our lock.
std::string WriteTempLock(const std::string& folder, int pid) {
    char content[16];
    std::snprintf(content, sizeof content, "%10d\n", pid);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string temp = UnguessableName(folder);
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        const bool written = ::write(fd, content, 11) == 11;
        ::close(fd);
        if (written) return temp;
        ::unlink(temp.c_str());
        return {};
    }
    return {};
}

enum class BreakResult { Gone, Live, Failed };

// Takes a stale lock out of the way. Reading its pid and then unlinking the name could
// remove a fresh lock another program made in between, after breaking the same stale one;
// both would then think they hold the port. A rename moves one particular file, so of two
// breakers only one moves the stale lock; the other finds nothing, or moves the winner's
// fresh lock, which the pid check here sees and puts back (`livePid` then names the winner).
BreakResult BreakStaleLock(const std::string& folder, const std::string& lock, int self,
                           int& livePid) {
    const std::string aside = UnguessableName(folder);
    if (::rename(lock.c_str(), aside.c_str()) != 0)
        return errno == ENOENT ? BreakResult::Gone : BreakResult::Failed;
    const int pid = LockFilePid(aside);
    if (pid == self || !IsAlive(pid)) {
        ::unlink(aside.c_str());
        return BreakResult::Gone;
    }
    // Linked back rather than renamed, so it never replaces a lock a third program made in
    // the moment the name was free; that one then holds the name, and the port is held
    // either way.
    ::link(aside.c_str(), lock.c_str());
    ::unlink(aside.c_str());
    livePid = pid;
    return BreakResult::Live;
}

std::string ReadComm(const std::string& procDir) {
    std::ifstream in(procDir + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

// Whether the process whose /proc folder is `procDir` holds the master of pseudo-terminal
// `index`: a descriptor on the multiplexer whose fdinfo names that index.
bool HoldsPtyMaster(const std::string& procDir, unsigned index) {
    DIR* d = ::opendir((procDir + "/fd").c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (DeviceOfDescriptor(::dirfd(d), e->d_name) != PtyMultiplexer) continue;
        std::ifstream info(procDir + "/fdinfo/" + e->d_name);
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("tty-index:", 0) != 0) continue;
            std::string_view value(line);
            value.remove_prefix(10);
            while (!value.empty() && (value.front() == '\t' || value.front() == ' '))
                value.remove_prefix(1);
            found = plat::ParseNumber<unsigned>(value, 0, UINT_MAX) == index;
            break;
        }
        if (found) break;
    }
    ::closedir(d);
    return found;
}

}  // namespace

void SetAttributeHook(std::function<void(const std::string& path)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    hookSet = static_cast<bool>(hook);
    attributeHook = std::move(hook);
}

bool IsTerminalDevice(dev_t rdev) {
    if (rdev == PtyMultiplexer) return false;
    if (IsPtySlave(rdev)) return true;
    return LinkBaseName(SysCharEntry(rdev) + "/subsystem") == "tty";
}

namespace {

// Who has which character device open. Looking means reading every descriptor of every
// process, which costs more the busier the machine is, and a search opens its ports again and
// again, the quick search all at once. Any process, root's too (exclusive mode does not stop
// root), may open a port between our close and our reopen, so an answer must hold at the
// moment it is asked. Two things keep that exact without a look per open:
// - the look is shared: every open asked while one look runs is answered by the next one, so
//   ports opened together (the quick search opens every port at once) cost one or two looks;
// - the kernel tells of every later open of a device node asked about (inotify, which reports
//   opens of the node through any name). The last look's answer for a device stands as long
//   as every open of it since that look began was one of ours and the look found nobody
//   holding it; any other open, a node that went away or a lost event asks for a fresh look.
//   A port someone holds is looked at afresh each time, to see them let go.
struct Opener {
    int pid = 0;
    unsigned long long started = 0;  // the process's start time (/proc/PID/stat field 22)
    dev_t rdev = 0;
    bool operator<(const Opener& o) const { return rdev < o.rdev || (rdev == o.rdev && pid < o.pid); }
};

struct DescriptorLook {
    std::string proc;             // the folder looked at
    std::vector<Opener> openers;  // sorted by device
};

// The look runs on a thread of its own and is bounded as a whole: a descriptor whose file
// system stopped answering must not hold a search, or the listing of the ports, for longer
// than this. A look cut short is left to end when its file system answers, or with the
// process; until it ends, every question is answered at once as cut short, since waiting for
// it again would only add another bound.
constexpr std::chrono::milliseconds LookBound{3000};

// What the kernel told of a device node since the look its answer comes from began.
struct Watched {
    int wd = -1;
    dev_t fsDev = 0;  // the node watched: a node made anew for the device is another one
    ino_t ino = 0;
    unsigned long long from = 0;  // the first look that began after the counts were reset
    long opens = 0;               // opens of the node the kernel reported
    long own = 0;                 // opens of it this process made
    bool stale = true;            // a fresh look is needed whatever the counts say
    bool held = false;            // the last answer named a holder
};

struct LookState {
    std::mutex mutex;
    std::condition_variable ended;
    unsigned long long begun = 0;
    unsigned long long done = 0;
    bool looking = false;
    std::chrono::steady_clock::time_point startedAt;
    DescriptorLook last;
    bool told = false;  // the user was told of a look cut short
    int notify = -2;    // the inotify descriptor; -1 when none can be had
    std::map<dev_t, Watched> watched;
    std::map<int, dev_t> byWatch;
};

// Takes in what the kernel told since the last time. Under the state's lock.
void ReadNotices(LookState& state) {
    if (state.notify < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(state.notify, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // EAGAIN: nothing more
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                for (auto& [rdev, w] : state.watched) w.stale = true;
                continue;
            }
            const auto it = state.byWatch.find(e->wd);
            if (it == state.byWatch.end()) continue;
            Watched& w = state.watched[it->second];
            if (e->mask & IN_OPEN) ++w.opens;
            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
                // The node went away: a later one for the device is watched anew.
                if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(state.notify, e->wd);
                state.watched.erase(it->second);
                state.byWatch.erase(it);
            }
        }
    }
}

// The watch on the node at `path` for `rdev`, set up when there is none yet; null when the
// kernel cannot watch it (every question then gets a fresh look). Under the state's lock.
Watched* WatchNode(LookState& state, dev_t rdev, const std::string& path) {
    if (state.notify < 0) return nullptr;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != rdev)
        return nullptr;
    auto it = state.watched.find(rdev);
    if (it != state.watched.end() && (it->second.fsDev != st.st_dev || it->second.ino != st.st_ino)) {
        ::inotify_rm_watch(state.notify, it->second.wd);
        state.byWatch.erase(it->second.wd);
        state.watched.erase(it);
        it = state.watched.end();
    }
    if (it != state.watched.end()) return &it->second;
    const int wd = ::inotify_add_watch(state.notify, path.c_str(),
                                       IN_OPEN | IN_DELETE_SELF);
    if (wd < 0) return nullptr;
    // Two names of one node share a watch; a watch that already stood for another device's
    // node is dropped with it.
    const auto old = state.byWatch.find(wd);
    if (old != state.byWatch.end() && old->second != rdev) state.watched.erase(old->second);
    Watched w;
    w.wd = wd;
    w.fsDev = st.st_dev;
    w.ino = st.st_ino;
    state.byWatch[wd] = rdev;
    return &(state.watched[rdev] = w);
}

// Never destroyed: a look cut short may still be running while the process exits.
LookState& Looks() {
    static LookState* state = new LookState;
    return *state;
}

// The start time of a process, which tells it from a later one given the same pid; 0 when
// it is gone.
unsigned long long StartTime(int procFd, int pid) {
    char name[32];
    std::snprintf(name, sizeof name, "%d/stat", pid);
    const int fd = ::openat(procFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name, field 2, is in parentheses and may hold anything, ')' too: the fields
    // are counted from the last one.
    const char* at = std::strrchr(buf, ')');
    if (!at) return 0;
    ++at;
    for (int field = 2; field < 22 && *at; ++at)
        if (*at == ' ') ++field;
    while (*at == ' ') ++at;
    return std::strtoull(at, nullptr, 10);
}

// Adds the character devices a process has open. Everything is looked up relative to the
// open /proc folder and the process's fd folder, so no path is walked from the root per
// descriptor: on a busy machine this look is most of what opening a port costs.
void AddOpenDevices(int procFd, int pid, std::vector<Opener>& openers) {
    char name[32];
    std::snprintf(name, sizeof name, "%d/fd", pid);
    const int fd = ::openat(procFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // a process we may not inspect says nothing
    const std::size_t first = openers.size();
    bool named = false;  // holds more than the memory devices (/dev/null and the like)
    // The entries are read straight into a buffer: a directory stream would add calls per
    // process, and there are many processes.
    alignas(8) char buffer[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            const char* entryName = entry->d_name;
            if (entry->d_reclen == 0) break;
            at += entry->d_reclen;
            if (entryName[0] == '.') continue;
            const dev_t rdev = DeviceOfDescriptor(fd, entryName);
            if (rdev == 0) continue;
            openers.push_back(Opener{pid, 0, rdev});
            named = named || major(rdev) != 1;
        }
    }
    ::close(fd);
    if (!named) {
        openers.resize(first);  // nothing a port can be
        return;
    }
    const unsigned long long started = StartTime(procFd, pid);
    for (std::size_t i = first; i < openers.size(); ++i) openers[i].started = started;
}

DescriptorLook LookAtDescriptors(const std::string& proc) {
    DescriptorLook look;
    look.proc = proc;
    const int procFd = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return look;
    DIR* d = ::fdopendir(::dup(procFd));
    if (!d) {
        ::close(procFd);
        return look;
    }
    const int self = static_cast<int>(::getpid());
    std::vector<int> pids;
    while (dirent* e = ::readdir(d)) {
        const int pid = plat::ParseNumber<int>(e->d_name, 1, INT_MAX).value_or(0);
        if (pid != 0 && pid != self) pids.push_back(pid);
    }
    ::closedir(d);
    for (int pid : pids) AddOpenDevices(procFd, pid, look.openers);
    ::close(procFd);
    std::sort(look.openers.begin(), look.openers.end());
    return look;
}

void EndLook(const std::string& proc, unsigned long long mine) {
    DescriptorLook look;
    try {
        look = LookAtDescriptors(proc);
    } catch (...) {
        look = DescriptorLook{proc, {}};  // out of memory: nobody seen, as before looks
    }
    LookState& state = Looks();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.last = std::move(look);
    state.done = mine;
    state.looking = false;
    state.ended.notify_all();
}

struct OpenersAnswer {
    std::vector<Opener> openers;
    bool cutShort = false;  // no look ended within the bound: nobody is known
};

// The processes that have `rdev` (whose node is at `path`, "" when not known) open: from a
// look begun after this call, or from the last one when the kernel told of no open of the
// node since that look began other than our own.
OpenersAnswer OpenersNow(const std::string& proc, dev_t rdev, const std::string& path) {
    using Clock = std::chrono::steady_clock;
    LookState& state = Looks();
    std::unique_lock<std::mutex> lock(state.mutex);
    unsigned long long needed = state.begun + 1;
    if (!path.empty()) {
        if (state.notify == -2) {
            state.notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            // Every COM port is watched before the first look, so the one look answers for
            // all of them: the probe asks about one port after another, and each port first
            // asked about later would need a look of its own.
            for (int n = 1; n <= 255; ++n) {
                const std::string port = ComPortPath(n);
                struct stat st{};
                if (port.empty() || ::stat(port.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
                    continue;
                if (Watched* w = WatchNode(state, st.st_rdev, port)) {
                    w->stale = false;
                    w->from = needed;
                }
            }
        }
        ReadNotices(state);
        if (Watched* w = WatchNode(state, rdev, path)) {
            const bool stands = !w->stale && !w->held && w->opens == w->own &&
                                state.done >= w->from && state.last.proc == proc;
            if (stands) {
                needed = state.done;
            } else {
                w->opens = w->own = 0;
                w->stale = false;
                w->from = needed;
            }
        }
    }
    const auto deadline = Clock::now() + LookBound;
    OpenersAnswer answer;
    while (state.done < needed || state.last.proc != proc) {
        if (state.looking) {
            if (Clock::now() - state.startedAt >= LookBound ||
                state.ended.wait_until(lock, deadline) == std::cv_status::timeout) {
                answer.cutShort = true;
                break;
            }
            continue;
        }
        state.looking = true;
        state.startedAt = Clock::now();
        const unsigned long long mine = ++state.begun;
        try {
            std::thread(EndLook, proc, mine).detach();
        } catch (...) {
            lock.unlock();  // no thread to be had: looked at here, unbounded
            EndLook(proc, mine);
            lock.lock();
        }
    }
    if (answer.cutShort) {
        const bool tell = !state.told;
        state.told = true;
        lock.unlock();
        if (tell) {
            static const char text[] =
                "quorvane: the look for other programs using the ports was cut short after 3 s "
                "(a file system is not answering); ports it could not clear are left alone\n";
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, text, sizeof text - 1);
        }
        return answer;
    }
    auto at = std::lower_bound(state.last.openers.begin(), state.last.openers.end(),
                               Opener{0, 0, rdev},
                               [](const Opener& a, const Opener& b) { return a.rdev < b.rdev; });
    for (; at != state.last.openers.end() && at->rdev == rdev; ++at) answer.openers.push_back(*at);
    return answer;
}

}  // namespace

// The kernel merges an open it reports with the one queued just before it while neither has
// been read, so the queue is read on both sides of each of our opens: then ours is never
// merged with another program's open before or after it, and their count stays above ours.
// (Only an open by another program in the instant between the first read and ours can still
// be merged with ours.)
void BeforeOwnOpen() {
    LookState& state = Looks();
    std::lock_guard<std::mutex> lock(state.mutex);
    ReadNotices(state);
}

void CountOwnOpen(dev_t rdev) {
    LookState& state = Looks();
    std::lock_guard<std::mutex> lock(state.mutex);
    ReadNotices(state);
    const auto it = state.watched.find(rdev);
    if (it != state.watched.end()) ++it->second.own;
}

unsigned long long DescriptorLooks() {
    LookState& state = Looks();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.begun;
}

PortHolder FindOpeningProcess(dev_t rdev, bool* cutShort, const std::string& devicePath) {
    PortHolder holder;
    const std::string proc = SystemRoot() + "proc";
    const OpenersAnswer answer = OpenersNow(proc, rdev, devicePath);
    if (cutShort) *cutShort = answer.cutShort;
    for (const Opener& o : answer.openers) {
        const std::string dir = proc + "/" + std::to_string(o.pid);
        // The maker of a pseudo-terminal pair keeps its slave open to keep the line up.
        if (IsPtySlave(rdev) && HoldsPtyMaster(dir, PtyIndex(rdev))) continue;
        // Gone since it was looked at, its pid perhaps taken by another: it holds nothing now.
        const int procFd = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const unsigned long long started = procFd >= 0 ? StartTime(procFd, o.pid) : 0;
        if (procFd >= 0) ::close(procFd);
        if (started == 0 || started != o.started) continue;
        holder.why = PortHolder::Why::Process;
        holder.pid = o.pid;
        holder.program = ReadComm(dir);
        break;
    }
    if (!answer.cutShort) {
        LookState& state = Looks();
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto it = state.watched.find(rdev);
        if (it != state.watched.end()) it->second.held = holder.why != PortHolder::Why::None;
    }
    return holder;
}

std::vector<std::string> LockNames(const std::string& devicePath) {
    std::string real = devicePath;
    if (char* resolved = ::realpath(devicePath.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    std::vector<std::string> names;
    std::string underDev;
    for (const std::string& dev : {SystemRoot() + "dev/", std::string("/dev/")}) {
        if (real.rfind(dev, 0) == 0) {
            underDev = real.substr(dev.size());
            break;
        }
    }
    auto slash = real.rfind('/');
    const std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
    if (underDev.empty()) underDev = base;
    for (char& c : underDev)
        if (c == '/') c = '_';
    names.push_back("LCK.." + underDev);
    if (base != underDev) names.push_back("LCK.." + base);
    return names;
}

std::vector<std::string> LockFolders() {
    std::vector<std::string> folders;
    std::vector<std::string> seen;
    for (const char* sub : {"run/lock", "var/lock"}) {
        const std::string folder = SystemRoot() + sub;
        char* resolved = ::realpath(folder.c_str(), nullptr);
        if (!resolved) continue;
        std::string real = resolved;
        std::free(resolved);
        bool dup = false;
        for (const auto& s : seen) dup = dup || s == real;
        if (dup) continue;
        seen.push_back(real);
        folders.push_back(folder);
    }
    return folders;
}

// A lock file of another live process under any of the device's names, in any lock folder.
static bool FindLiveLock(const std::string& devicePath, PortHolder& holder) {
    const int self = static_cast<int>(::getpid());
    for (const auto& folder : LockFolders()) {
        for (const auto& name : LockNames(devicePath)) {
            const std::string path = folder + "/" + name;
            const int pid = LockFilePid(path);
            if (pid == self || !IsAlive(pid)) continue;
            holder.why = PortHolder::Why::LockFile;
            holder.pid = pid;
            holder.lockFile = path;
            return true;
        }
    }
    return false;
}

PortHolder FindHolderUnopened(dev_t rdev, const std::string& devicePath, bool* cutShort) {
    if (cutShort) *cutShort = false;
    PortHolder holder;
    if (IsConsole(rdev)) {
        holder.why = PortHolder::Why::Console;
        return holder;
    }
    if (FindLiveLock(devicePath, holder)) return holder;
    return FindOpeningProcess(rdev, cutShort, devicePath);
}

PortHolder FindPortHolder(const std::string& devicePath) {
    struct stat st{};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    PortHolder holder = FindHolderUnopened(st.st_rdev, devicePath);
    if (holder.why != PortHolder::Why::None || !IsTerminalDevice(st.st_rdev)) return holder;
    // What shows only on an open descriptor: exclusive mode and a flock.
    BeforeOwnOpen();
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) CountOwnOpen(st.st_rdev);
    if (fd < 0) {
        if (errno == EBUSY) holder.why = PortHolder::Why::Exclusive;
        return holder;
    }
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        holder.why = PortHolder::Why::Exclusive;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        holder.why = PortHolder::Why::Flock;
    }
    ::close(fd);
    return holder;
}

std::string UucpLock::PathFor(const std::string& devicePath) {
    const auto folders = LockFolders();
    if (folders.empty()) return {};
    return folders.front() + "/" + LockNames(devicePath).front();
}

bool UucpLock::Acquire(const std::string& devicePath, PortHolder& holder) {
    Release();
    const auto folders = LockFolders();
    const auto names = LockNames(devicePath);
    // Another program's live lock under any of the names keeps us out.
    if (FindLiveLock(devicePath, holder)) return false;
    const int self = static_cast<int>(::getpid());
    if (folders.empty()) return true;
    const std::string folder = folders.front();
    const std::string lock = folder + "/" + names.front();
    // Written whole under a private name, then linked into place: the lock appears complete
    // or not at all, and of two programs racing for it only one wins.
    const std::string temp = WriteTempLock(folder, self);
    if (temp.empty()) return true;  // a folder we may not write in: go on without a lock
    bool held = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::link(temp.c_str(), lock.c_str()) == 0) {
            path_ = lock;
            break;
        }
        if (errno != EEXIST) break;
        int pid = LockFilePid(lock);
        if (pid == self || !IsAlive(pid)) {
            // Stale: its program is gone.
            const BreakResult broken = BreakStaleLock(folder, lock, self, pid);
            if (broken == BreakResult::Gone) continue;
            if (broken == BreakResult::Failed) break;
        }
        holder.why = PortHolder::Why::LockFile;
        holder.pid = pid;
        holder.lockFile = lock;
        held = true;
        break;
    }
    ::unlink(temp.c_str());
    return !held;
}

void UucpLock::Release() {
    if (path_.empty()) return;
    // Only our own: a lock someone broke and took over stays theirs.
    if (LockFilePid(path_) == static_cast<int>(::getpid())) ::unlink(path_.c_str());
    path_.clear();
}

std::string DescribeHolder(const PortHolder& holder) {
    switch (holder.why) {
        case PortHolder::Why::None: return "free";
        case PortHolder::Why::Process:
            return "open in " + (holder.program.empty() ? std::string("a process")
                                                         : holder.program) +
                   " (pid " + std::to_string(holder.pid) + ")";
        case PortHolder::Why::LockFile:
            return "locked by pid " + std::to_string(holder.pid) + " (" + holder.lockFile + ")";
        case PortHolder::Why::Console: return "the system console";
        case PortHolder::Why::Exclusive: return "in exclusive mode";
        case PortHolder::Why::Flock: return "flock held";
        case PortHolder::Why::SerialMouse: return "the serial mouse driver";
    }
    return {};
}

}  // namespace plat::posix
