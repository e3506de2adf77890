// The far end of a named pipe, made with the system's own calls, for tests of the Windows
// backend that need a peer acting at a moment of their choosing. Kept apart from the tests
// because <windows.h> turns the layer's names into macros.
#pragma once

#include <cstddef>
#include <string>

namespace pipepeer {

class PipeServer {
public:
    // A byte pipe \\.\pipe\<a name of this process's own> with one instance, whose buffers
    // hold `bufferSize` bytes, waiting for its client.
    explicit PipeServer(unsigned bufferSize);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool Ok() const { return first_ != nullptr; }
    // The name a client opens, \\.\pipe\...
    std::string Path() const;
    // The request of a wait for a free instance of this pipe (the named-pipe file system's
    // FSCTL_PIPE_WAIT), with a time limit of a minute.
    std::string WaitRequest() const;

    // All of `bytes` to the client of the first instance.
    bool Write(const std::string& bytes);
    // Exactly `n` bytes from that client, waiting for them; fewer when the pipe fails.
    std::string Read(std::size_t n);
    // Makes a second instance and listens on it, as a server does for its next client.
    bool ListenAgain();

private:
    std::string name_;
    void* first_ = nullptr;
    void* second_ = nullptr;
    void* listenEvent_ = nullptr;
    void* listenRecord_ = nullptr;
};

// The device through which waits for a pipe's instances are made (\\.\pipe\).
inline const char* PipeDevicePath() { return "\\\\.\\pipe\\"; }
// FSCTL_PIPE_WAIT
constexpr unsigned long PipeWaitCode = 0x00110018;
// CTRL_CLOSE_EVENT, CTRL_C_EVENT
constexpr unsigned long ConsoleCloseEvent = 2;
constexpr unsigned long ConsoleCtrlCEvent = 0;

}  // namespace pipepeer
