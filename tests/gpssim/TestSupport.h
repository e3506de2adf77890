// Helpers for talking to simulated ports the way a program would: through the slave side.
#pragma once

#include "GpsSim.h"

#include <chrono>
#include <functional>
#include <string>
#include <termios.h>

namespace gpssim::test {

using std::chrono::milliseconds;

// A private folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The program's side of a port: raw, 8N1 at the given speed, input flushed after the change.
class Slave {
public:
    Slave(const std::string& path, speed_t speed);
    // Opens without touching the line settings.
    explicit Slave(const std::string& path);
    ~Slave();
    int fd() const { return fd_; }

    void Write(std::string_view bytes);
    // Reads until `done(bytes so far)` holds or the time is up; returns what arrived.
    std::string ReadUntil(const std::function<bool(const std::string&)>& done, milliseconds timeout);
    std::string ReadFor(milliseconds duration);
    std::string ReadAtLeast(std::size_t count, milliseconds timeout);

private:
    int fd_ = -1;
};

// Sets a rate by number through termios2 (non-standard rates included).
void SetCustomBaud(int fd, unsigned baud);

std::size_t Count(const std::string& text, const std::string& what);

}  // namespace gpssim::test
