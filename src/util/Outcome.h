// What an operation that can fail tells its caller: nothing when it worked, otherwise the
// step that failed and the system's error code (Windows numbering on every backend). Lower
// layers return it; the application decides what the user sees.
#pragma once

#include <cstdint>

template <class Step>
struct TOutcome {
    Step failed{};           // Step{} (its first value, "none") when the operation worked
    std::uint32_t code = 0;  // the system's error code of the failed step, 0 when there is none

    static TOutcome Success() { return {}; }
    static TOutcome Failure(Step step, std::uint32_t systemCode) { return {step, systemCode}; }
    bool Ok() const { return failed == Step{}; }
    explicit operator bool() const { return Ok(); }
};
