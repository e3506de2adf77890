/*
 * Forks a program, puts its output streams on two pipes and collects what arrives in out_ and
 * err_. Pump does the reading for WaitFor and Finish, which loop on it against a deadline, so text
 * moves while the caller is inside one of them. A descriptor set to -1 marks a stream that has
 * ended, and reaped_ records that waitpid has already taken the exit status. Free helpers make and
 * remove temporary folders and split text into lines.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of the programs started here; a stray copy of a
    // write end would hold back end of file. The copies dup2 puts on 1 and 2 don't inherit the
    // flag, so they survive execv.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A group of its own: a program started through a script (Wine's, say) leaves
        // grandchildren holding the pipes, and a time-out must end them all.
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        for (const auto& [k, v] : env) {
            // An empty value under a name with a leading '-' removes the variable: {"-HOME", ""}
            // unsets HOME, while {"HOME", ""} sets it to an empty string.
            if (v.empty() && k.front() == '-')
                unsetenv(k.c_str() + 1);
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv doesn't search PATH, so argv[0] has to be a path to the program.
        execv(args[0], args.data());
        // Reached when execv failed; the caller sees exit status 127. _exit skips the exit
        // handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent holds a write end, read can't report end of file.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (!reaped_ && pid_ > 0) {
        // The negative pid addresses the whole process group; waitpid then keeps the child from
        // staying a zombie.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

bool ChildProcess::Pump(std::chrono::milliseconds timeout) {
    pollfd fds[2];
    int n = 0;
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
    if (n == 0) return false;
    int r = poll(fds, static_cast<nfds_t>(n), static_cast<int>(timeout.count()));
    // A time-out or an interrupted poll is a round without data, not the end; callers check their
    // own deadline.
    if (r <= 0) return true;
    for (int i = 0; i < n; ++i) {
        // A hang-up can come with data still in the pipe, so it is read like input until read
        // returns 0.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        bool isOut = fds[i].fd == outFd_;
        if (got > 0) {
            (isOut ? out_ : err_).append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(fds[i].fd);
            (isOut ? outFd_ : errFd_) = -1;
        }
    }
    return true;
}

bool ChildProcess::WaitFor(const std::string& needle, const std::string& stream,
                           std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // `stream` refers to out_ or err_, which Pump extends. Searching before looking at the
        // clock lets text already collected match even with a zero timeout.
        if (stream.find(needle) != std::string::npos) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (!Pump(left)) return stream.find(needle) != std::string::npos;
    }
}

bool ChildProcess::WaitForOut(const std::string& needle, std::chrono::milliseconds timeout) {
    return WaitFor(needle, out_, timeout);
}

bool ChildProcess::WaitForErr(const std::string& needle, std::chrono::milliseconds timeout) {
    return WaitFor(needle, err_, timeout);
}

void ChildProcess::Signal(int sig) {
    if (!reaped_) kill(pid_, sig);
}

ChildResult ChildProcess::Finish(std::chrono::milliseconds timeout) {
    ChildResult result;
    auto deadline = Clock::now() + timeout;
    int kills = 0;
    while (outFd_ >= 0 || errFd_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each expiry kills the group and allows another second; the sixth leaves the loop. With a
        // timeout of 2 s, that is about 7 s after the call.
        if (left.count() <= 0) {
            // Something outside the group may still hold a pipe: give up on it after a while.
            if (++kills > 5) break;
            result.timedOut = true;
            kill(-pid_, SIGKILL);
            left = std::chrono::milliseconds(1000);
            deadline = Clock::now() + left;
        }
        Pump(left);
    }
    if (!reaped_) {
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    // Death by SIGKILL (9) gives 137. status_ stays in the object, so a second Finish reports the
    // same exit.
    result.exitStatus = WIFEXITED(status_)     ? WEXITSTATUS(status_)
                        : WIFSIGNALED(status_) ? 128 + WTERMSIG(status_)
                                               : -1;
    result.out = out_;
    result.err = err_;
    return result;
}

std::string MakeTempDir(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("quorvane-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        auto nl = text.find('\n', from);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        lines.push_back(text.substr(from, nl - from));
        // "a\n\nb" gives "a", "" and "b"; after "a\n" `from` equals the size and the loop ends
        // without an empty tail.
        from = nl + 1;
    }
    return lines;
}

}  // namespace testsupport
