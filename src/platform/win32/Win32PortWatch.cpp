// Ports coming and going on Windows: not watched yet, so `watch` says so and ends.
#include "platform/PortWatch.h"

namespace plat {

std::unique_ptr<PortWatch> OpenPortWatch(std::string* error) {
    if (error) *error = "this build cannot watch for ports coming and going on Windows";
    return nullptr;
}

}  // namespace plat
