/*
 * Loads a library, resolves its entry points and frees it, a null handle meaning that none is
 * held.
 */
#include "gps/ModuleLoader.h"

bool AcquireLibrary(plat::HMODULE& module, const std::string& name) {
    if (!module) module = plat::LoadLibrary(name);
    return module != nullptr;
}

void ReleaseLibrary(plat::HMODULE& module) {
    if (module) plat::FreeLibrary(module);
    module = nullptr;
}

void* LibraryEntryPoint(plat::HMODULE module, const std::string& name, bool& allFound) {
    // Without a module the lookup fails too, clearing `allFound`.
    void* address = module ? plat::GetProcAddress(module, name) : nullptr;
    allFound = allFound && address != nullptr;
    return address;
}
