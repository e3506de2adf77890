// The NMEA listener's find rule and the echo of what it heard. The listener keeps only part
// of a long stream; whatever it keeps must lead to the same find and the same echo as the
// whole stream would.
#include "FuzzSupport.h"
#include "app/forms/Unit1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string heard(reinterpret_cast<const char*>(data), size);
    TNmeaListener nmea;
    nmea.NmeaFound = false;
    nmea.SentenceCount = 0;
    nmea.Clear();
    for (std::size_t i = 0; i < size; ++i) nmea.NmeaHandleByte(data[i]);

    std::int32_t pairs = 0;
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (heard[i] == '$' && heard[i + 1] == 'G') ++pairs;
    const bool gp = heard.find("$GP") != std::string::npos;
    FUZZ_CHECK(nmea.NmeaFound == (gp && pairs > 2));
    if (gp) FUZZ_CHECK(nmea.SentenceCount == pairs);
    FUZZ_CHECK(nmea.RxText.size() <= 64 * 1024 + 5000);

    const auto echo = NmeaEchoLines(nmea.RxText);
    FUZZ_CHECK(echo == NmeaEchoLines(heard));
    std::size_t shown = 0;
    for (const auto& line : echo) {
        FUZZ_CHECK(line.find('\r') == std::string::npos);
        shown += line.size();
    }
    FUZZ_CHECK(shown <= 5000);
    return 0;
}
