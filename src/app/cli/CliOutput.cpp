/*
 * Turns a report line into printable ASCII in one pass over its bytes.
 */
#include "app/cli/CliOutput.h"

namespace cli {

std::string EscapeLine(const std::string& line) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (char ch : line) {
        // Unsigned, so byte 0xe9 picks digits e and 9, not a negative index.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c > 0x7e) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace cli
