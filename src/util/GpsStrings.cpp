/*
 * Trims, cuts, upper-cases and escapes 8-bit text, and waits out a delay while serving a hook. The
 * trimming routines build on each other: TrimBoth runs TrimLeading and then TrimTrailing, IsBlank
 * tests what TrimLeading leaves, and GetField trims the field it returns. No state is kept between
 * calls.
 */
#include "util/GpsStrings.h"

#include "platform/Platform.h"
#include "util/WaitHook.h"

std::string UpperText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string FolderOfPath(const std::string& path, char separator) {
    // With a backslash as separator, C:\gps\a.exe gives C:\gps and C:a.exe gives C:, while a bare
    // file name gives an empty text.
    auto cut = path.find_last_of(std::string{separator, ':'});
    if (cut == std::string::npos) return {};
    std::string folder = path.substr(0, cut + 1);
    // A program in the root of the file system keeps its lone separator, so the result
    // still names a folder.
    if (folder.size() > 1 && folder.back() == separator) folder.pop_back();
    return folder;
}

std::string ProgramFolder() {
    return FolderOfPath(plat::ProgramPath(), plat::ProgramPathSeparator());
}

void WaitMs(std::int32_t ms, TWaitHook& wait) {
    if (ms <= 0) return;
    const plat::DWORD start = plat::GetTickCount();
    for (;;) {
        // Unsigned difference: a wrap of the counter during the wait does not disturb it.
        plat::DWORD elapsed = plat::GetTickCount() - start;
        if (elapsed >= static_cast<plat::DWORD>(ms)) return;
        wait.Serve();
        // Serve may have used up the rest of the time; without this second reading the unsigned
        // subtraction below could wrap into a very long wait.
        elapsed = plat::GetTickCount() - start;
        if (elapsed >= static_cast<plat::DWORD>(ms)) return;
        wait.WaitForWork(static_cast<plat::DWORD>(ms) - elapsed);
    }
}

std::string TrimLeading(const std::string& text) {
    auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimTrailing(const std::string& text) {
    auto last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string TrimBoth(const std::string& text) { return TrimTrailing(TrimLeading(text)); }

bool IsBlank(const std::string& text) { return TrimLeading(text).empty(); }

std::string GetField(const std::string& text, std::int32_t n, const std::string& defaultText) {
    std::string rest = text;
    std::int32_t count = 1;
    for (std::int32_t i = 1; i < n; ++i) {
        auto comma = rest.find(',');
        if (comma == std::string::npos) break;
        rest.erase(0, comma + 1);
        ++count;
    }
    // For "a,b" and n = 3 the loop stops at count 2, so the default is returned; n below 1 leaves
    // count at 1 and ends the same way.
    if (count != n) return defaultText;
    std::string field = rest.substr(0, rest.find(','));
    // Tested before trimming: a field of spaces comes back as an empty text, not as the default.
    if (field.empty()) return defaultText;
    return TrimBoth(field);
}

std::string EscapeLine(const std::string& line) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (char ch : line) {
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
