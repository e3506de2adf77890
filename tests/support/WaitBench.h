// What the waits' CPU benchmarks share: a silent port on a private Wine prefix, and a
// measurement of the CPU a call takes against its wall time.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// COM1 of a private Wine prefix is a pseudo-terminal whose far side stays silent. Sets
// WINEPREFIX for the process; removes the prefix again at the end.
class SilentPortPrefix {
public:
    SilentPortPrefix();
    ~SilentPortPrefix();
    SilentPortPrefix(const SilentPortPrefix&) = delete;
    SilentPortPrefix& operator=(const SilentPortPrefix&) = delete;

private:
    std::string prefix_;
    int master_ = -1;
};

// Runs `call` and prints its wall time, the process CPU time it took, and the share of one
// core; `call` returns true when the far side answered, which a silent line must not do.
void MeasureWait(const std::string& what, const std::function<bool()>& call);

}  // namespace testsupport
