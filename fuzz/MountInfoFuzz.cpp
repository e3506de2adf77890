// The mountinfo line parser and its octal decoder.
#include "FuzzSupport.h"
#include "platform/posix/PosixBackend.h"

namespace {

// How the kernel escapes a mount point: space, tab, line feed and backslash as \ooo.
std::string Escape(const std::string& text) {
    static const char* digits = "01234567";
    std::string out;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            out += '\\';
            out += digits[(c >> 6) & 7];
            out += digits[(c >> 3) & 7];
            out += digits[c & 7];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = plat::posix::DecodeMountField(text);
    FUZZ_CHECK(decoded.size() <= text.size());
    if (text.find('\\') == std::string::npos) FUZZ_CHECK(decoded == text);
    FUZZ_CHECK(plat::posix::DecodeMountField(Escape(text)) == text);

    plat::posix::MountEntry entry;
    if (plat::posix::ParseMountInfoLine(text, entry)) {
        FUZZ_CHECK(!entry.mountPoint.empty() && entry.mountPoint[0] == '/');
        FUZZ_CHECK(entry.mountPoint.size() <= text.size());
        FUZZ_CHECK(entry.source.size() <= text.size());
    }
    // The same bytes as the mount point of a well-formed line come back decoded.
    const std::string mountPoint = "/" + Escape(text);
    const std::string line = "36 35 98:0 / " + mountPoint + " rw,noatime master:1 - ext3 /dev/sda1 rw";
    FUZZ_CHECK(plat::posix::ParseMountInfoLine(line, entry));
    FUZZ_CHECK(entry.mountPoint == "/" + text);
    FUZZ_CHECK(entry.major == 98 && entry.minor == 0 && entry.source == "/dev/sda1");
    return 0;
}
