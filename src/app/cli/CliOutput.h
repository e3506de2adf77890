// How report lines reach a terminal or a pipe: one line per report line, plain ASCII, with
// every byte that could break the line structure or drive a terminal written out as \xNN
// (0x9b is a terminal's CSI in 8-bit mode).
#pragma once

#include <string>

namespace cli {

// Every byte outside 0x20-0x7e except tab becomes "\x" and two lowercase hex digits.
std::string EscapeLine(const std::string& line);

}  // namespace cli
