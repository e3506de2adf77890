#include "app/cli/CliSystem.h"

namespace cli {

// The C runtime gives a console program descriptors 0 to 2 of its own, and the program
// opens ports and files by handle, never by descriptor number.
void KeepStandardDescriptors() {}

// Windows keeps no machine state in files the program reads.
void ApplySystemRoot() {}

}  // namespace cli
