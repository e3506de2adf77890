// Run-time loading of a library and lookup of its entry points, so a program can start and
// work on a system where an optional library is missing.
#pragma once

#include <string>

#include "platform/Platform.h"

// Loads `name` into `module` unless it already holds a library (the name is then not looked
// at). True when `module` holds a library afterwards.
bool AcquireLibrary(plat::HMODULE& module, const std::string& name);
// Releases the library `module` holds, if any, and leaves it zero.
void ReleaseLibrary(plat::HMODULE& module);
// The address of `name` in `module`, or null. `allFound` only ever goes from true to false,
// so a run of lookups tells at its end whether every one succeeded.
void* LibraryEntryPoint(plat::HMODULE module, const std::string& name, bool& allFound);
