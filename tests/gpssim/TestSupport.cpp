/*
 * Gives tests a scratch folder and the client end of a terminal port. Each object owns its
 * resource from constructor to destructor. Writing loops until the whole text is out and throws on
 * failure, while reading returns whatever came. The timed and counted reads both go through
 * ReadUntil with their own stop condition.
 */
#include "TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace gpssim::test {

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/gpssim-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

Slave::Slave(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
}

// The delegated constructor has finished by the time the settings are applied, so a throw below
// still runs the destructor and closes the descriptor.
Slave::Slave(const std::string& path, speed_t speed) : Slave(path) {
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetspeed(&t, speed);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr failed");
    tcflush(fd_, TCIFLUSH);
}

Slave::~Slave() {
    if (fd_ >= 0) close(fd_);
}

void Slave::Write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The two seconds apply to each stall, not to the whole write.
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 2000) <= 0) throw std::runtime_error("port does not drain");
        } else if (n < 0 && errno != EINTR) {
            throw std::runtime_error("write failed");
        }
    }
}

std::string Slave::ReadUntil(const std::function<bool(const std::string&)>& done, milliseconds timeout) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done(got)) {
        // Rounding up keeps a last 0.4 ms from counting as zero and ending the wait early.
        auto left = std::chrono::ceil<milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        if (!(p.revents & POLLIN)) break;  // hung up
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string Slave::ReadFor(milliseconds duration) {
    return ReadUntil([](const std::string&) { return false; }, duration);
}

std::string Slave::ReadAtLeast(std::size_t count, milliseconds timeout) {
    return ReadUntil([count](const std::string& s) { return s.size() >= count; }, timeout);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Stepping by one also counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace gpssim::test
