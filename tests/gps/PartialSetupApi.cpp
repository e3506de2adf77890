// Three of the four device-interface functions: the set query is missing.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int SetupDiDestroyDeviceInfoList(void*) { return 1; }
EXPORT int SetupDiEnumDeviceInterfaces(void*, void*, const void*, std::uint32_t, void*) {
    return 0;
}
EXPORT int SetupDiGetDeviceInterfaceDetailA(void*, void*, void*, std::uint32_t, std::uint32_t*,
                                            void*) {
    return 0;
}
