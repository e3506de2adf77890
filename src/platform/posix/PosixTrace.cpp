// QUORVANE_DEBUG=1: what a failed device call was on Linux, behind the Windows code the
// program sees.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/PosixBackend.h"

namespace plat::posix {

bool TraceOn() {
    static const bool on = [] {
        const char* v = std::getenv("QUORVANE_DEBUG");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

void TraceRefusal(const std::string& who, const char* call, const std::string& reason,
                  DWORD code) {
    if (!TraceOn()) return;
    // One write per line, so lines of several threads do not mix.
    std::string line = who + ": " + call + ": " + reason + " -> " + std::to_string(code) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void TraceFailure(const std::string& who, const char* call, int err, DWORD code) {
    if (!TraceOn()) return;
    const char* name = ::strerrorname_np(err);
    TraceRefusal(who, call,
                 std::string(name ? name : "E?") + " (" + std::strerror(err) + ")", code);
}

}  // namespace plat::posix
