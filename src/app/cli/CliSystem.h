// What the program sets up about its own process before it looks at any port.
#pragma once

#include <cstdio>

namespace cli {

// A closed descriptor 0, 1 or 2 would be taken by the next file the program opens, and a
// report line would go into that: they are kept open on the null device.
void KeepStandardDescriptors();
// The width of the terminal `out` writes to; 80 when it is none or does not say.
int TerminalColumns(std::FILE* out);

}  // namespace cli
