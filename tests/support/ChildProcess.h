// Runs a program as a child process with extra environment, reads its standard output and
// standard error as they come, and sends it signals. For end-to-end tests.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
    int exitStatus = -1;  // the exit code, or 128 + signal when a signal ended it
    bool timedOut = false;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until `needle` has appeared on standard output (or error) or the time is up.
    bool WaitForOut(const std::string& needle, std::chrono::milliseconds timeout);
    bool WaitForErr(const std::string& needle, std::chrono::milliseconds timeout);
    void Signal(int sig);
    // Reads to the end and reaps the child; kills it when it outlives `timeout`.
    ChildResult Finish(std::chrono::milliseconds timeout);
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }
    int Pid() const { return pid_; }

private:
    bool Pump(std::chrono::milliseconds timeout);  // one poll round; false at EOF on both
    bool WaitFor(const std::string& needle, const std::string& stream,
                 std::chrono::milliseconds timeout);
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    bool reaped_ = false;
    int status_ = -1;
};

// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);
// Splits at '\n'; a final line without one is kept, an empty tail is not.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace testsupport
