// The system's headers for the Windows backend. The OS layer's interface is included first:
// it reuses the API's names, which <windows.h> turns into macros. Afterwards the backend
// names the system's functions with their A suffix and its records with ::, and the
// function macros that would rename the layer's own functions are dropped.
#pragma once

#include "platform/Backend.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateEvent
#undef CreateFile
#undef GetLogicalDriveStrings
#undef GetDriveType
#undef LoadLibrary
#undef SetCurrentDirectory
