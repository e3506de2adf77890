// The device-interface enumeration functions, bound at run time from their library so the
// program starts and works where that library is missing; only the USB search needs them.
#pragma once

#include <string>

#include "gps/SetupApiTypes.h"
#include "platform/Platform.h"

// The library file the functions are bound from. On Linux it is the project's own library,
// found beside the program. Tests may point it at another file before binding.
extern std::string SetupApiLibraryName;

// The loaded library; zero when the functions are not bound.
extern plat::HMODULE SetupApiModule;

extern PFN_SetupDiDestroyDeviceInfoList SetupDiDestroyDeviceInfoList;
extern PFN_SetupDiEnumDeviceInterfaces SetupDiEnumDeviceInterfaces;
extern PFN_SetupDiGetDeviceInterfaceDetailA SetupDiGetDeviceInterfaceDetailA;
extern PFN_SetupDiGetClassDevsA SetupDiGetClassDevsA;

bool SetupApiBound();
// Loads the library and looks up all four functions. Either all are bound afterwards and it
// returns true, or nothing is (the library is released again) and it returns false.
bool BindSetupApi();
void UnbindSetupApi();
