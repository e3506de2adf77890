// The root the backend reads the machine's state below. Built into the USB support library
// as well, which reads the same variable, so the program and the library see one tree.
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/posix/PosixBackend.h"

namespace plat {

namespace {

std::mutex rootMutex;
std::optional<std::string> setRoot;

std::string WithSlash(std::string root) {
    if (root.empty()) return "/";
    if (root.back() != '/') root.push_back('/');
    return root;
}

}  // namespace

std::string SystemRoot() {
    std::lock_guard<std::mutex> lock(rootMutex);
    if (setRoot) return *setRoot;
    // Read at each call rather than once: the library has no start-up of its own to read it at.
    const char* root = std::getenv("QUORVANE_SYSTEM_ROOT");
    return WithSlash(root ? root : "");
}

namespace posix {

void SetSystemRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(rootMutex);
    setRoot = WithSlash(root);
}

}  // namespace posix

}  // namespace plat
