// The COM-namespace parser: only "\\.\COMn" with n in decimal and no leading zero names a
// port, and the number it gives names that very text.
#include "FuzzSupport.h"
#include "platform/posix/PosixBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const int n = plat::posix::ComNumberOf(name);
    FUZZ_CHECK(n >= 0);
    if (n > 0) FUZZ_CHECK(name == "\\\\.\\COM" + std::to_string(n));
    // Every port number the units build parses back to itself.
    const int k = 1 + (size ? data[0] : 0);
    FUZZ_CHECK(plat::posix::ComNumberOf("\\\\.\\COM" + std::to_string(k)) == k);
    FUZZ_CHECK(plat::posix::ComPortPath(0).empty());
    return 0;
}
