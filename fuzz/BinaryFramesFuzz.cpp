// The recogniser of binary protocols on any bytes: no fault, no more frames than starts, and
// nothing left over after a clearing.
#include "FuzzSupport.h"
#include "gps/BinaryFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TBinaryRecogniser r;
    for (std::size_t i = 0; i < size; ++i) r.Feed(data[i]);
    // Every frame has a start of its own: a sync pair for UBX and SiRF, a byte for the rest.
    FUZZ_CHECK(static_cast<std::size_t>(r.Frames(TBinaryProtocol::Ubx)) * 2 <= size);
    FUZZ_CHECK(static_cast<std::size_t>(r.Frames(TBinaryProtocol::Sirf)) * 2 <= size);
    FUZZ_CHECK(static_cast<std::size_t>(r.Frames(TBinaryProtocol::Rtcm3)) <= size);
    FUZZ_CHECK(static_cast<std::size_t>(r.Frames(TBinaryProtocol::Garmin)) <= size);
    r.Clear();
    for (std::size_t p = 0; p < BinaryProtocolCount; ++p)
        FUZZ_CHECK(r.Frames(static_cast<TBinaryProtocol>(p)) == 0);
    return 0;
}
