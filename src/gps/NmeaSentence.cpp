#include "gps/NmeaSentence.h"

#include <cstring>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (!IsDigit(c)) return false;
    return !s.empty();
}

int Number(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// `whole` digits, then optionally a point and 1 to 10 more: hhmmss.ss, ddmm.mmmm, dddmm.mmmm.
bool FixedPoint(std::string_view s, std::size_t whole) {
    if (s.size() < whole || !AllDigits(s.substr(0, whole))) return false;
    if (s.size() == whole) return true;
    return s[whole] == '.' && s.size() - whole - 1 <= 10 &&
           (s.size() == whole + 1 || AllDigits(s.substr(whole + 1)));
}

// Digits with at most one point, at least one digit: a speed, a dilution, an altitude.
bool Decimal(std::string_view s) {
    if (s.empty() || s.size() > 12) return false;
    int points = 0, digits = 0;
    for (char c : s) {
        if (c == '.') ++points;
        else if (IsDigit(c)) ++digits;
        else return false;
    }
    return points <= 1 && digits > 0;
}

// One field against its shape; an empty field fits every shape (no fix yet, no value).
bool Fits(char shape, std::string_view f) {
    if (f.empty()) return true;
    switch (shape) {
        case 't':  // time of day, hhmmss(.ss)
            return FixedPoint(f, 6) && Number(f.substr(0, 2)) <= 23 &&
                   Number(f.substr(2, 2)) <= 59 && Number(f.substr(4, 2)) <= 60;
        case 'y':  // latitude, ddmm.mmmm
            return FixedPoint(f, 4) && Number(f.substr(0, 2)) <= 90 && Number(f.substr(2, 2)) <= 59;
        case 'x':  // longitude, dddmm.mmmm
            return FixedPoint(f, 5) && Number(f.substr(0, 3)) <= 180 && Number(f.substr(3, 2)) <= 59;
        case 'D':  // date, ddmmyy
            return f.size() == 6 && AllDigits(f) && Number(f.substr(0, 2)) >= 1 &&
                   Number(f.substr(0, 2)) <= 31 && Number(f.substr(2, 2)) >= 1 &&
                   Number(f.substr(2, 2)) <= 12;
        case 'n': return f == "N" || f == "S";
        case 'e': return f == "E" || f == "W";
        case 'a': return f == "A" || f == "V";
        case 'q': return f.size() == 1 && IsDigit(f[0]);
        case 'i': return f.size() <= 4 && AllDigits(f);
        case 'u': return Decimal(f);
        case 's': return Decimal(f[0] == '-' ? f.substr(1) : f);
        case 'L': return f.size() == 1 && f[0] >= 'A' && f[0] <= 'Z';
        case 'h': return f.size() == 1 && HexDigit(f[0]) >= 0;
    }
    return false;
}

// A type's fields after the address, one shape each; the later ones came with later versions
// of NMEA, so a sentence may stop after `fewest`.
struct Layout {
    const char* type;
    const char* shapes;
    std::size_t fewest;
};
constexpr Layout Layouts[] = {
    // time, lat, N/S, lon, E/W, quality, used, HDOP, altitude, M, separation, M, age, station
    {"GGA", "tynxeqiusLsLui", 14},
    // time, status, lat, N/S, lon, E/W, speed, course, date, variation, E/W, mode, nav status
    {"RMC", "taynxeuuDueLL", 11},
    // lat, N/S, lon, E/W, then time and status (2.0), mode (2.3)
    {"GLL", "ynxetaL", 4},
    // mode, fix type, 12 satellites, PDOP, HDOP, VDOP, system (4.1)
    {"GSA", "Lqiiiiiiiiiiiiuuuh", 17},
    // true course, T, magnetic course, M, knots, N, km/h, K, mode (2.3)
    {"VTG", "uLuLuLuLL", 8},
    // time, day, month, year, zone hours, zone minutes
    {"ZDA", "tiiisi", 6},
};

// Messages, number, in view, then up to four satellites (PRN, elevation, azimuth, SNR), and
// the signal since 4.1.
bool GsvFits(const std::vector<std::string_view>& f) {
    const std::size_t n = f.size() - 1;
    if (n < 3 || (n - 3) % 4 > 1 || (n - 3) / 4 > 4) return false;
    for (std::size_t k = 1; k <= 3; ++k)
        if (!Fits('i', f[k])) return false;
    const std::size_t groups = (n - 3) / 4;
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t k = 0; k < 4; ++k)
            if (!Fits(k == 1 ? 's' : 'i', f[4 + 4 * g + k])) return false;
    return (n - 3) % 4 == 0 || Fits('h', f.back());
}

}  // namespace

TNmeaSentence ReadNmeaSentence(std::string_view s) {
    TNmeaSentence r;
    if (s.empty() || s[0] != '$') return r;
    std::size_t i = 1;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || IsDigit(s[i]))) ++i;
    if (i < s.size() && s[i] != ',' && s[i] != '*') return r;
    const std::string_view address = s.substr(1, i - 1);

    const std::size_t star = s.find('*', 1);
    std::string_view body;
    if (star == std::string_view::npos) {
        body = s.substr(1);
        r.Checksum = TNmeaChecksum::Missing;
    } else {
        if (star + 3 != s.size()) return r;
        const int hi = HexDigit(s[star + 1]), lo = HexDigit(s[star + 2]);
        if (hi < 0 || lo < 0) return r;
        body = s.substr(1, star - 1);
        unsigned sum = 0;
        for (char c : body) sum ^= static_cast<unsigned char>(c);
        r.Checksum = sum == static_cast<unsigned>(hi * 16 + lo) ? TNmeaChecksum::Valid
                                                                : TNmeaChecksum::Wrong;
    }
    if (body.find('$') != std::string_view::npos) return r;

    r.Proprietary = !address.empty() && address[0] == 'P';
    if (r.Proprietary) {
        if (address.size() < 2 || address.size() > 16) return r;
    } else {
        // A talker and a type: GPGGA; a few old receivers use shorter or longer types.
        if (address.size() < 3 || address.size() > 6) return r;
        r.Talker = address.substr(0, 2);
        r.Type = address.substr(2);
    }
    r.Address = address;
    r.Body = body;
    r.Wellformed = true;
    return r;
}

std::vector<std::string_view> NmeaFields(std::string_view body) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = body.find(',', start);
        if (comma == std::string_view::npos) {
            out.push_back(body.substr(start));
            return out;
        }
        out.push_back(body.substr(start, comma - start));
        start = comma + 1;
    }
}

bool NavigationTalker(std::string_view t) {
    for (const char* known : {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "GI"})
        if (t == known) return true;
    return false;
}

bool NmeaFieldsFitType(const TNmeaSentence& s) {
    if (!s.Wellformed || s.Proprietary || !NavigationTalker(s.Talker)) return false;
    const auto f = NmeaFields(s.Body);
    if (s.Type == "GSV") return GsvFits(f);
    for (const Layout& layout : Layouts) {
        if (s.Type != layout.type) continue;
        const std::size_t most = std::strlen(layout.shapes);
        const std::size_t n = f.size() - 1;
        if (n < layout.fewest || n > most) return false;
        for (std::size_t k = 0; k < n; ++k)
            if (!Fits(layout.shapes[k], f[k + 1])) return false;
        return true;
    }
    return false;
}
