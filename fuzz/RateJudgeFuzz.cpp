// The quick search's judge of a rate on any bytes: no fault, the same verdict and echo however
// the bytes are cut into reads, a verdict that never changes once given, and an echo that keeps
// to its limit. The first byte says where the line went idle.
#include "FuzzSupport.h"
#include "gps/NmeaRateJudge.h"

namespace {

TNmeaRateJudge Judge(const std::uint8_t* data, std::size_t size, std::size_t idleAt, std::size_t chunk) {
    TNmeaRateJudge judge;
    TNmeaRateJudge::Verdict seen = TNmeaRateJudge::Verdict::Undecided;
    for (std::size_t at = 0; at < size; at += chunk) {
        if (idleAt >= at && idleAt < at + chunk) {
            // The idle gap falls between reads: cut the read there.
            judge.Feed(data + at, idleAt - at);
            judge.LineIdle();
            judge.Feed(data + idleAt, std::min(chunk, size - at) - (idleAt - at));
        } else {
            judge.Feed(data + at, std::min(chunk, size - at));
        }
        if (seen != TNmeaRateJudge::Verdict::Undecided) FUZZ_CHECK(judge.Result() == seen);
        seen = judge.Result();
    }
    return judge;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ++data;
    --size;
    const std::size_t idleAt = std::min<std::size_t>(data[-1], size);
    const TNmeaRateJudge whole = Judge(data, size, idleAt, size ? size : 1);
    const TNmeaRateJudge bytes = Judge(data, size, idleAt, 1);
    FUZZ_CHECK(whole.Result() == bytes.Result());
    FUZZ_CHECK(whole.EchoLines() == bytes.EchoLines());
    FUZZ_CHECK(whole.FramesBeside() == bytes.FramesBeside());
    std::size_t shown = 0;
    for (const auto& line : whole.EchoLines()) shown += line.size();
    FUZZ_CHECK(shown <= 5000);
    return 0;
}
