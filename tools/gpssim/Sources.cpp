/*
 * Supplies the text and bytes a simulated receiver sends, either from recorded captures or from
 * built-in templates. A capture's content goes one of two ways: CaptureSentences strips it to bare
 * sentences, which GroupBursts joins again with CR LF into one string per burst, while
 * CaptureRawBytes leaves the bytes as recorded apart from comment lines. The generators lower down
 * need no capture, and the sentence builders among them get their checksums from NmeaSentence.
 * Nothing is kept between calls, though NoiseBytes advances the random generator it is handed.
 */
#include "Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace gpssim {

std::string ResolveCapture(const std::string& name) {
    struct stat st {};
    // An existing path wins over a capture of the same name, since stat runs on the name as given.
    // A name with a slash is returned even when nothing is there, so the failure appears when the
    // file is read.
    if (name.empty() || stat(name.c_str(), &st) == 0 || name.find('/') != std::string::npos)
        return name;
    return CaptureDir() + "/" + name;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// The views point into the caller's buffer, which must outlive them. Joined in order they give
// back the content exactly: "a\nb" yields "a\n" and "b".
std::vector<std::string_view> SplitLines(std::string_view content) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t nl = content.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
        lines.push_back(content.substr(start, end - start));  // keeps its '\n'
        start = end;
    }
    return lines;
}

// Printable text (UTF-8 allowed) with at most tabs and line ends: a recorder's comment rather
// than binary data that happens to follow a line feed with '#'.
bool TextLike(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        auto b = static_cast<unsigned char>(line[i]);
        if (b < 0x80) {
            if (b < 0x20 && b != '\t' && b != '\r' && b != '\n') return false;
            if (b == 0x7F) return false;
            ++i;
            continue;
        }
        int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // The last continuation byte sits at i + extra, so that index must exist: a 0xC3 as the
        // final byte fails here. A stray continuation byte such as 0x80 fails too, as its extra is
        // -1.
        if (extra < 0 || i + extra >= line.size()) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Takes the text between '$' and the first comma or star: in "$GPGGA,12" the comma is at 6, so 5
// characters are copied. Anything not opening with '$' gives an empty type, which GroupBursts
// never treats as a repeat.
std::string SentenceType(std::string_view s) {
    if (s.empty() || s[0] != '$') return {};
    std::size_t end = s.find_first_of(",*", 1);
    return std::string(s.substr(1, end == std::string_view::npos ? s.size() - 1 : end - 1));
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::vector<std::string> CaptureSentences(std::string_view content) {
    std::vector<std::string> out;
    for (std::string_view line : SplitLines(content)) {
        // Drops the line on '#' alone, with no TextLike test, so binary content belongs in
        // CaptureRawBytes.
        if (!line.empty() && line[0] == '#') continue;
        std::string s;
        for (char c : line)
            if (c != '\r' && c != '\n') s += c;
        if (!s.empty()) out.push_back(std::move(s));
    }
    return out;
}

std::string CaptureRawBytes(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    for (std::string_view line : SplitLines(content)) {
        if (!line.empty() && line[0] == '#' && TextLike(line)) continue;
        out.append(line);
    }
    return out;
}

// A burst ends just before a starter type it already holds. With GPGGA as starter, GPGGA GPRMC
// GPGGA GPRMC becomes two bursts of two. Sentences ahead of the first starter do not form a burst
// of their own unless the line limit is reached.
std::vector<std::string> GroupBursts(const std::vector<std::string>& sentences,
                                     const std::vector<std::string>& cycleStarts) {
    std::set<std::string> starters(cycleStarts.begin(), cycleStarts.end());
    if (starters.empty()) {
        for (const auto& s : sentences) {
            std::string t = SentenceType(s);
            if (t.size() == 5 && (EndsWith(t, "GGA") || EndsWith(t, "RMC"))) {
                // The whole type is stored, talker included, so GNGGA does not start a burst when
                // GPGGA was found first.
                starters.insert(t);
                break;
            }
        }
    }
    const bool anyRepeat = starters.empty();
    constexpr std::size_t kMaxLines = 40;  // no real receiver says more in one second

    std::vector<std::string> bursts;
    std::string burst;
    std::size_t lines = 0;
    std::set<std::string> seen;
    for (const auto& s : sentences) {
        std::string t = SentenceType(s);
        bool split = lines >= kMaxLines;
        if (!t.empty() && seen.count(t) && (anyRepeat || starters.count(t))) split = true;
        if (split && lines > 0) {
            bursts.push_back(std::move(burst));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // sentence is appended.
            burst.clear();
            seen.clear();
            lines = 0;
        }
        if (!t.empty()) seen.insert(t);
        burst += s;
        burst += "\r\n";
        ++lines;
    }
    if (lines > 0) bursts.push_back(std::move(burst));
    return bursts;
}

std::string BuiltinCycle(const std::string& talker, std::time_t utc, bool survey) {
    std::tm tm {};
    gmtime_r(&utc, &tm);
    char hms[64], dmy[64];
    std::snprintf(hms, sizeof hms, "%02d%02d%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
    // tm_mon counts from 0 and tm_year from 1900, so tm_mon 0 prints as 01 and tm_year 124 as 24.
    std::snprintf(dmy, sizeof dmy, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    std::string out;
    if (survey) {
        out += NmeaSentence(talker + "GGA," + hms +
                            ",4807.038123456,N,01131.000543210,E,4,12,0.60,1545.43210,M,-46.91230,M,12.00,0123");
    } else {
        out += NmeaSentence(talker + "GGA," + hms + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    }
    out += "\r\n";
    out += NmeaSentence(talker + "GSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
    out += "\r\n";
    if (survey) {
        out += NmeaSentence(talker + "RMC," + hms + ",A,4807.03812345,N,01131.00054321,E,0.011,46.405," +
                            dmy + ",003.1000,W,R");
    } else {
        out += NmeaSentence(talker + "RMC," + hms + ",A,4807.038,N,01131.000,E,022.4,084.4," + dmy +
                            ",003.1,W");
    }
    out += "\r\n";
    return out;
}

std::string ChannelStatusLine(std::uint32_t tick) {
    // 32 channels: satellite, elevation, SNR and a state digit each.
    std::string body = "PMTKCHN";
    for (unsigned ch = 0; ch < 32; ++ch) {
        char field[16];
        // 7 shares no factor with 32, so the 32 channels get 32 different first numbers, and each
        // tick moves them on by one. Channel 5 at tick 0 gives 35 % 32 + 1 = 4, then 65, then 2:
        // ",04652".
        std::snprintf(field, sizeof field, ",%02u%02u%u", (ch * 7 + tick) % 32 + 1, (ch * 13) % 90,
                      ch % 3);
        body += field;
    }
    return NmeaSentence(body) + "\r\n";
}

// Cuts the last star and the two characters after it, whatever they are, and keeps the rest:
// "$X*58\r\n" becomes "$X\r\n". A line with fewer than two characters after the star is returned
// unchanged.
std::string WithoutChecksum(const std::string& line) {
    const std::size_t star = line.rfind('*');
    if (star == std::string::npos || line.size() < star + 3) return line;
    return line.substr(0, star) + line.substr(star + 3);
}

std::string NoiseBytes(std::mt19937& rng, std::size_t count) {
    // A receiver heard at the wrong rate mostly yields bytes full of framing debris: runs of
    // set high bits and zeros, with some arbitrary values in between.
    static const unsigned char typical[] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF,
                                            0x78, 0x86, 0x9E, 0x66, 0x06, 0x18, 0x98, 0xE6, 0x1E};
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<int> idx(0, sizeof typical - 1);
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        int b = pick(rng) < 6 ? typical[idx(rng)] : any(rng);
        // Leaves out the bytes that open an NMEA sentence or a Garmin frame, so noise cannot start
        // either. A rejected draw adds nothing, and the loop runs on until exactly count bytes are
        // there.
        if (b == '$' || b == 0x10) continue;
        out += static_cast<char>(b);
    }
    return out;
}

}  // namespace gpssim
