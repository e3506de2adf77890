// The console and the standard descriptors on Windows.
#include "platform/Backend.h"
#include "platform/win32/Win32Api.h"

#include <wingdi.h>
#include <wincon.h>

#include <io.h>

// Outside the layer's namespace, where the system's macros mean the system's types.
namespace {

int ConsoleColumns(std::FILE* out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    if (h != plat::INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
    return 0;
}

}  // namespace

namespace plat {

// The C runtime gives a console program descriptors 0 to 2 of its own, and the program
// opens ports and files by handle, never by descriptor number.
void KeepStandardDescriptors() {}

int TerminalColumns(std::FILE* out) { return ConsoleColumns(out); }

ComNames ComNamesSource(std::string* folder) {
    if (folder) folder->clear();
    return ComNames::System;
}

}  // namespace plat
