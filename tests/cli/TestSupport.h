// Helpers shared by the front-end and command-line tests: pseudo-terminals, a private Wine
// prefix that maps COM numbers to them, and running a program with its output captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

// A pseudo-terminal whose slave side stands for a serial port.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("ptsname failed");
        slave_ = name;
    }
    ~Pty() {
        if (holder_ >= 0) ::close(holder_);
        if (master_ >= 0) ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return slave_; }
    int Master() const { return master_; }

    // Holds the slave open and locked, as another program using the port would.
    void Hold() {
        holder_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (holder_ < 0 || ::flock(holder_, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot hold " + slave_);
    }

private:
    int master_ = -1;
    int holder_ = -1;
    std::string slave_;
};

// A private Wine prefix: its dosdevices folder is the whole COM namespace of the program
// under test, so no real device of the machine is ever opened.
class WinePrefix {
public:
    WinePrefix() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-prefix-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        std::filesystem::create_directory(DosDevices());
    }
    ~WinePrefix() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    const std::string& Root() const { return root_; }
    std::string DosDevices() const { return root_ + "/dosdevices"; }
    std::string Entry(int n) const { return DosDevices() + "/com" + std::to_string(n); }

    void Map(int n, const std::string& target) {
        std::filesystem::create_symlink(target, Entry(n));
    }
    void Unmap(int n) { std::filesystem::remove(Entry(n)); }

private:
    std::string root_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The current environment with some variables replaced (a value) or removed (nullopt).
inline std::vector<std::string> Environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

// A child process with its standard output and error on pipes.
class Process {
public:
    // `closed`: descriptors the child starts without (1 or 2 instead of the pipes).
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::vector<std::pair<int, int>>& extraFds = {},
            const std::vector<int>& closed = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        for (auto [from, to] : extraFds) posix_spawn_file_actions_adddup2(&fa, from, to);
        for (int fd : closed) posix_spawn_file_actions_addclose(&fa, fd);
        // The child starts with default signal handling, whatever the test runner set.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid_; }
    // Stops reading the child's standard output: its next write finds no reader.
    void CloseOut() {
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }
    void Signal(int sig) { ::kill(pid_, sig); }

    // Reads what the child wrote until `done(stdout, stderr)` holds, the child closed both
    // pipes, or the time limit passed. Returns done's last answer.
    template <class Pred>
    bool ReadUntil(Pred done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(out, err)) {
            if (out_ < 0 && err_ < 0) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                int& fd = i == 0 ? out_ : err_;
                char buf[4096];
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
        return true;
    }

    // Reads everything and waits for the end; returns the exit status, 128+signal for a
    // child killed by a signal, or -1 when it did not end in time (it is killed then).
    int Finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        ReadUntil([](const std::string&, const std::string&) { return false; }, limit);
        int st = 0;
        for (;;) {
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() >= end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &st, 0);
                exited_ = true;
                return -1;
            }
            // The pipes are closed; the child is on its way out.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        exited_ = true;
        signalled_ = WIFSIGNALED(st);
        if (WIFEXITED(st)) return WEXITSTATUS(st);
        if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
        return -1;
    }
    // After Finish: a signal ended the child (its status then only looks like an exit code).
    bool Signalled() const { return signalled_; }

    std::string out, err;

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
    bool signalled_ = false;
};

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace testsupport
