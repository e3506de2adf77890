// The walk over the descriptors usbfs reads from a device node, which finds the three pipes
// of the Garmin interface.
#include "FuzzSupport.h"
#include "platform/posix/PosixUsb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t configuration = data[0];
    // The rest in a buffer of its own size, so a read past it is caught.
    std::vector<std::uint8_t> descriptors(data + 1, data + size);
    const int count = plat::posix::ConfigurationCount(descriptors.data(), descriptors.size());
    FUZZ_CHECK(count >= 0);
    FUZZ_CHECK(static_cast<std::size_t>(count) <= descriptors.size() / 9);
    plat::posix::GarminEndpoints ep;
    if (plat::posix::FindGarminEndpoints(descriptors.data(), descriptors.size(), configuration,
                                         ep)) {
        FUZZ_CHECK(count > 0);
        FUZZ_CHECK((ep.bulkIn & 0x80) && (ep.interruptIn & 0x80) && !(ep.bulkOut & 0x80));
        FUZZ_CHECK(ep.bulkOut != 0);
    }
    return 0;
}
