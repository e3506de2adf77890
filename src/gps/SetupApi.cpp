/*
 * Binds four device-interface functions to global pointers at run time and clears them again.
 * BindSetupApi must return true before a caller goes through the pointers; UnbindSetupApi undoes
 * it and also cleans up after a failed bind.
 */
#include "gps/SetupApi.h"

#include "gps/ModuleLoader.h"

std::string SetupApiLibraryName = plat::UsbSupportLibraryName();

plat::HMODULE SetupApiModule = nullptr;

PFN_SetupDiDestroyDeviceInfoList SetupDiDestroyDeviceInfoList = nullptr;
PFN_SetupDiEnumDeviceInterfaces SetupDiEnumDeviceInterfaces = nullptr;
PFN_SetupDiGetDeviceInterfaceDetailA SetupDiGetDeviceInterfaceDetailA = nullptr;
PFN_SetupDiGetClassDevsA SetupDiGetClassDevsA = nullptr;

namespace {
template <class F>
F EntryPoint(const char* name, bool& ok) {
    // The cast checks nothing: F has to be the pointer type of the very function that name asks
    // for.
    return reinterpret_cast<F>(LibraryEntryPoint(SetupApiModule, name, ok));
}
}  // namespace

bool SetupApiBound() { return SetupApiModule != nullptr; }

bool BindSetupApi() {
    bool ok = AcquireLibrary(SetupApiModule, SetupApiLibraryName);
    if (ok) {
        // Every lookup is made even after one failed; the outcome is judged on all four.
        SetupDiDestroyDeviceInfoList =
            EntryPoint<PFN_SetupDiDestroyDeviceInfoList>("SetupDiDestroyDeviceInfoList", ok);
        SetupDiEnumDeviceInterfaces =
            EntryPoint<PFN_SetupDiEnumDeviceInterfaces>("SetupDiEnumDeviceInterfaces", ok);
        SetupDiGetDeviceInterfaceDetailA = EntryPoint<PFN_SetupDiGetDeviceInterfaceDetailA>(
            "SetupDiGetDeviceInterfaceDetailA", ok);
        SetupDiGetClassDevsA = EntryPoint<PFN_SetupDiGetClassDevsA>("SetupDiGetClassDevsA", ok);
    }
    if (!ok) UnbindSetupApi();
    return ok;
}

// The pointers lead into the library's code, so they are cleared along with its release; a later
// call would otherwise jump into unloaded memory.
void UnbindSetupApi() {
    ReleaseLibrary(SetupApiModule);
    SetupDiDestroyDeviceInfoList = nullptr;
    SetupDiEnumDeviceInterfaces = nullptr;
    SetupDiGetDeviceInterfaceDetailA = nullptr;
    SetupDiGetClassDevsA = nullptr;
}
