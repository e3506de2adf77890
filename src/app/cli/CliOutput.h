// How report lines reach a terminal or a pipe: one line per report line, with the bytes that
// would break the line structure or drive a terminal written out as \xNN.
#pragma once

#include <string>

namespace cli {

// Bytes below 0x20 except tab, and 0x7f, become "\x" and two lowercase hex digits; every
// other byte, 8-bit ones included, passes unchanged.
std::string EscapeLine(const std::string& line);

}  // namespace cli
