// The records and error codes of the system's device-interface functions: on Windows the
// system's own, from its base headers; elsewhere declared here the same way, for the program
// and the Linux library that provides those functions.
#pragma once

#include <cstdint>

#ifdef _WIN32
// The OS layer's types are the system's there, from the system's base headers, which define
// the GUID record and the error codes below as well.
#include "platform/Platform.h"
#else
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr std::uint32_t ERROR_INVALID_USER_BUFFER = 1784;
#endif
