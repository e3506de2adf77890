// The fix status on any heard text: the line it makes is printable ASCII of bounded length,
// whatever the device sent, since only checked numbers and flags reach it.
#include "FuzzSupport.h"
#include "app/commands/Report.h"
#include "gps/NmeaFix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TNmeaFixReader reader;
    reader.Text(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string line = FixText(reader.Fix());
    FUZZ_CHECK(line.rfind("Fix: ", 0) == 0);
    FUZZ_CHECK(line.size() < 160);
    for (char c : line) FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
    return 0;
}
