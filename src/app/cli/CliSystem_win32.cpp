#include "app/cli/CliSystem.h"

#include <io.h>
#include <windows.h>

namespace cli {

// The C runtime gives a console program descriptors 0 to 2 of its own, and the program
// opens ports and files by handle, never by descriptor number.
void KeepStandardDescriptors() {}

int TerminalColumns(std::FILE* out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    if (h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
    return 80;
}

}  // namespace cli
