// The calling convention of functions the program looks up in system libraries at run time:
// __stdcall on 32-bit Windows, the platform's default everywhere else.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define PLAT_WINAPI __stdcall
#else
#define PLAT_WINAPI
#endif
