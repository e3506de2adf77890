/*
 * Turns a receiver's checked NMEA sentences, and a decoded UBX version answer, into two reports:
 * who the receiver is and what seems wrong with it. Sentences come in one at a time with the
 * moment each was heard; sentence types are told apart here, and what they say gathers in shared
 * state: identity fields, a bit set of satellite systems, fix flags, the antenna's state and two
 * pairs of receiver and computer time. Both reports are worked out from that state without
 * changing it, so they can be asked for at any point and grow as more is heard. Order matters in
 * two places: some identity values keep the first source while others take the latest, and a ZDA
 * time counts after a fix has been reported.
 */
#include "gps/ReceiverFacts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "gps/NmeaSentence.h"
#include "gps/ReceiverSwitch.h"
#include "gps/StreamLexer.h"

namespace {

using namespace std::chrono;

// The position in this array is the bit number that TalkerSystem and SystemIdBit set and that
// Identity reads back. Reordering or inserting a name without changing both functions would give
// systems the wrong names.
constexpr std::array<std::string_view, 6> SystemNames{"GPS",    "GLONASS", "Galileo",
                                                      "BeiDou", "QZSS",    "NavIC"};

// The system of a talker, as a bit of TReceiverReader::systems_; 0 for GN and others.
unsigned TalkerSystem(std::string_view talker) {
    if (talker == "GP") return 1u << 0;
    if (talker == "GL") return 1u << 1;
    if (talker == "GA") return 1u << 2;
    if (talker == "GB" || talker == "BD") return 1u << 3;
    if (talker == "GQ" || talker == "QZ") return 1u << 4;
    if (talker == "GI") return 1u << 5;
    return 0;
}

// NMEA 4.1's system id of a GSA or GSV: 1 GPS ... 6 NavIC.
unsigned SystemIdBit(std::string_view id) {
    if (id.size() != 1 || id[0] < '1' || id[0] > '6') return 0;
    // Id "3" gives bit 2, the same bit as talker GA, so a system learned both ways is listed once.
    return 1u << (id[0] - '1');
}

bool Digits(std::string_view s) {
    // The test for empty is needed because all_of is true of an empty range; without it an empty
    // field would pass as a number.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns -1 for an empty field, for anything but digits and for more than six digits, so callers
// can tell a missing value from 0. The length limit keeps the value well inside an int.
int Number(std::string_view s) { return Digits(s) && s.size() <= 6 ? std::atoi(std::string(s).c_str()) : -1; }

// A value a device wrote, as it may be kept: bytes outside printable ASCII become '?', runs of
// spaces one space, the ends trimmed, and at most LongestValue characters.
std::string Clean(std::string_view raw) {
    std::string out;
    for (unsigned char c : raw) {
        // The length is tested before each character is added, so the result never exceeds the
        // limit; trimming the end afterwards can only shorten it.
        if (out.size() >= TReceiverReader::LongestValue) break;
        // Works byte by byte: a UTF-8 character of two bytes becomes two question marks, and a tab
        // becomes one rather than counting as a space.
        const char k = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
        if (k == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += k;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // bytes above 0x7f can be as plain char.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::size_t FindNoCase(std::string_view s, std::string_view what) {
    // Written as a sum because the sizes are unsigned: subtracting a longer pattern from a shorter
    // text would wrap to a huge bound.
    for (std::size_t i = 0; i + what.size() <= s.size(); ++i)
        if (StartsWithNoCase(s.substr(i), what)) return i;
    return std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// "hhmmss" or "hhmmss.s...": the time of day; nothing for anything else.
std::optional<milliseconds> TimeOfDay(std::string_view f) {
    if (f.size() < 6 || !Digits(f.substr(0, 6))) return std::nullopt;
    const int h = Number(f.substr(0, 2)), m = Number(f.substr(2, 2)), s = Number(f.substr(4, 2));
    // Second 60 is let through for leap seconds; 23:59:60 then comes to 24 hours, which added to a
    // date lands on the next midnight.
    if (h > 23 || m > 59 || s > 60) return std::nullopt;
    int ms = 0;
    if (f.size() > 6) {
        // A point with no digit after it is refused, since Digits is false for an empty string.
        if (f[6] != '.' || !Digits(f.substr(7))) return std::nullopt;
        const std::string_view frac = f.substr(7, 3);
        ms = Number(frac);
        // Scales a short fraction to milliseconds: ".5" reads as 5, then becomes 50 and 500.
        // Digits after the third are dropped, so ".1239" gives 123.
        for (std::size_t i = frac.size(); i < 3; ++i) ms *= 10;
    }
    return hours(h) + minutes(m) + seconds(s) + milliseconds(ms);
}

std::optional<sys_days> Date(int y, int m, int d) {
    const year_month_day ymd{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
    // The -1 that Number returns for a bad field is caught here, and ok() refuses days the month
    // does not have, such as 30 February.
    if (y < 0 || m < 1 || d < 1 || !ymd.ok()) return std::nullopt;
    return sys_days(ymd);
}

// ddmmyy: receivers write two digits of the year; 80 to 99 are the 1900s, as GPS time began
// in 1980.
std::optional<sys_days> RmcDate(std::string_view f) {
    if (f.size() != 6 || !Digits(f)) return std::nullopt;
    const int yy = Number(f.substr(4, 2));
    // "230394" gives 23 March 1994, and "010124" gives 1 January 2024.
    return Date(yy >= 80 ? 1900 + yy : 2000 + yy, Number(f.substr(2, 2)), Number(f.substr(0, 2)));
}

// A latitude or longitude field at 0 (within about ten metres), empty fields not.
bool AtZero(std::string_view f) {
    if (f.empty()) return false;
    char* end = nullptr;
    const std::string s(f);
    const double v = std::strtod(s.c_str(), &end);
    // The fields are ddmm.mmmm and dddmm.mmmm, so a value this small is in minutes: 0.006 minutes
    // is about 11 metres. The test on end refuses a field with anything after the number.
    return end && *end == '\0' && v > -0.006 && v < 0.006;
}

}  // namespace

const char* HealthCodeName(THealthCode code) {
    switch (code) {
        case THealthCode::NoFix: return "no-fix";
        case THealthCode::AntennaOpen: return "antenna-open";
        case THealthCode::AntennaShort: return "antenna-short";
        case THealthCode::WeekRollover: return "week-rollover";
        case THealthCode::NullPosition: return "null-position";
        case THealthCode::ClockOffset: return "clock-offset";
        case THealthCode::StaleDate: return "stale-date";
    }
    return "?";
}

void TReceiverReader::Told(std::string_view from) {
    const std::string name = Clean(from);
    // A source is listed once however many values it gave, and the list stops at 16 names, so a
    // long listening cannot make it grow without bound.
    if (std::find(identity_.From.begin(), identity_.From.end(), name) == identity_.From.end() &&
        identity_.From.size() < 16)
        identity_.From.push_back(name);
}

void TReceiverReader::Tell(std::string& field, std::string_view value, std::string_view from,
                           bool override) {
    const std::string clean = Clean(Trim(value));
    // An empty value never wipes out a known one. Without override the first value stays; with it
    // the latest replaces the earlier one, whose source stays listed all the same.
    if (clean.empty() || (!field.empty() && !override)) return;
    field = clean;
    Told(from);
}

void TReceiverReader::Take(const TLexToken& token, TUtcTime heardAt) {
    // Tokens of other kinds, such as debris or binary frames, are ignored here.
    if (token.Kind == TLexKind::Sentence || token.Kind == TLexKind::Proprietary)
        Sentence(token.Text, heardAt);
}

// A line of text the receiver wrote about itself: u-blox's and CASIC's TXT, or a maker's line.
void TReceiverReader::Text(std::string_view text, std::string_view from) {
    // The first key that matches decides and the rest are not tried. Keys match in either case,
    // and the values are views into the sentence, which Tell copies.
    text = Trim(text);
    auto value = [&](std::string_view key) -> std::optional<std::string_view> {
        if (!StartsWithNoCase(text, key)) return std::nullopt;
        return Trim(text.substr(key.size()));
    };
    if (StartsWithNoCase(text, "u-blox")) {
        Tell(identity_.Maker, "u-blox", from, false);
    } else if (auto hw = value("HW ")) {
        // "HW UBX-M8030 00080000": the chip, then the hardware version.
        Tell(identity_.Model, hw->substr(0, hw->find(' ')), from, false);
        Tell(identity_.Maker, "u-blox", from, false);
    } else if (auto fw = value("FWVER=")) {
        Tell(identity_.Firmware, *fw, from, true);
    } else if (StartsWithNoCase(text, "ROM CORE") || StartsWithNoCase(text, "EXT CORE") ||
               StartsWithNoCase(text, "ROM BASE")) {
        // Kept only while no firmware is known, whereas FWVER= overrides. The firmware from FWVER=
        // therefore wins over these lines in whichever order the two arrive.
        Tell(identity_.Firmware, text, from, false);
    } else if (auto pv = value("PROTVER")) {
        // Takes both "PROTVER=18.00" and "PROTVER 18.00": the space was trimmed with the key, and
        // the equals sign goes here.
        if (!pv->empty() && pv->front() == '=') pv->remove_prefix(1);
        Tell(identity_.ProtocolVersion, *pv, from, true);
    } else if (auto mod = value("MOD=")) {
        Tell(identity_.Model, *mod, from, true);
    } else if (auto ic = value("IC=")) {
        // CASIC's receivers name their chip: "IC=AT6558-5N-32-1C510800".
        Tell(identity_.Maker, "CASIC", from, false);
        Tell(identity_.Model, *ic, from, true);
    } else if (auto sw = value("SW=")) {
        Tell(identity_.Firmware, *sw, from, false);
    } else if (auto ant = value("ANTSTATUS=")) {
        antennaFrom_ = Clean(from);
        // The latest report holds, so an OK after an OPEN clears the finding. The status word is
        // matched in capitals only, and any other word leaves the state as it was.
        antenna_ = *ant == "OPEN" ? Antenna::Open : *ant == "SHORT" ? Antenna::Short
                 : *ant == "OK"   ? Antenna::Ok : antenna_;
    } else if (auto casic = value("ANTENNA ")) {
        antennaFrom_ = Clean(from);
        antenna_ = *casic == "OPEN" ? Antenna::Open : *casic == "SHORT" ? Antenna::Short
                 : *casic == "OK"   ? Antenna::Ok : antenna_;
    }
}

void TReceiverReader::Timed(TUtcTime receiver, TUtcTime heardAt) {
    // Set once and never replaced: Health judges the date on this pair, and the clock on soonest_.
    if (!firstTime_) firstTime_.emplace(receiver, heardAt);
    // A sentence is written during its second; the one that arrived soonest after its second
    // began tells the clocks' difference best.
    if (!soonest_ || heardAt - receiver < soonest_->second - soonest_->first)
        soonest_.emplace(receiver, heardAt);
}

void TReceiverReader::Sentence(std::string_view text, TUtcTime heardAt) {
    const TNmeaSentence s = ReadNmeaSentence(text);
    // Stricter than the rate judge: a sentence without a checksum is dropped here even if its
    // fields fit its type.
    if (!s.Checked()) return;
    const auto f = NmeaFields(s.Body);
    const std::string_view address = s.Address;
    // The rest of a line from field i on, commas and all: makers' texts contain commas.
    auto restFrom = [&](std::size_t i) -> std::string_view {
        if (f.size() <= i) return {};
        // Each field is a view into Body, so the difference of the two pointers is the field's
        // offset. In "GPTXT,01,01,02,a,b" field 4 starts at 15, and the result is "a,b".
        const std::size_t at = static_cast<std::size_t>(f[i].data() - s.Body.data());
        return s.Body.substr(at);
    };
    if (s.Proprietary) {
        if (address == "PMTK705") {
            // Release, build, model, SDK: "AXN_2.31_3339_13101700,5632,PA6H,1.0".
            Tell(identity_.Maker, "MediaTek", address, false);
            if (f.size() > 3) Tell(identity_.Model, f[3], address, true);
            if (f.size() > 1) {
                // The example gives "AXN_2.31_3339_13101700 (5632)". Tell cuts the joined text
                // again, so a very long release can push the build out.
                std::string fw(f[1].substr(0, LongestValue));
                if (f.size() > 2 && !f[2].empty()) fw += " (" + std::string(f[2].substr(0, 16)) + ")";
                Tell(identity_.Firmware, fw, address, true);
            }
        } else if (address == "PMTK010" || address == "PMTK011") {
            Tell(identity_.Maker, "MediaTek", address, false);
        } else if (address == "PGTOP") {
            // CDtop's antenna report on MediaTek modules: 1 the active antenna is shorted, 2 the
            // module's own antenna is used, 3 an active antenna is.
            if (f.size() > 2 && f[1] == "11") {
                antennaFrom_ = "PGTOP";
                antenna_ = f[2] == "1" ? Antenna::Short : Antenna::Ok;
            }
        } else if (address == "PQTMVERNO") {
            // "LC29HDANR11A02S_RSA,2022/08/26,10:36:03": the module's name leads the version.
            Tell(identity_.Maker, "Quectel", address, false);
            if (f.size() > 1) {
                Tell(identity_.Firmware, f[1], address, true);
                // Reads capitals, then digits, then one more capital if there is one:
                // "LC29HDANR11A02S_RSA" gives "LC", "29" and "H", so the model is "LC29H". Without
                // both letters and digits at the front no model is told.
                std::size_t n = 0;
                while (n < f[1].size() && std::isupper(static_cast<unsigned char>(f[1][n]))) ++n;
                const std::size_t letters = n;
                while (n < f[1].size() && std::isdigit(static_cast<unsigned char>(f[1][n]))) ++n;
                if (n > letters && n < f[1].size() &&
                    std::isupper(static_cast<unsigned char>(f[1][n])))
                    ++n;
                if (letters > 0 && n > letters) Tell(identity_.Model, f[1].substr(0, n), address, true);
            }
        } else if (address == "PGRMT") {
            // "GPS 18x-5Hz software ver. 3.10" or "GPS 16 VER 3.70".
            Tell(identity_.Maker, "Garmin", address, false);
            if (f.size() > 1) {
                const std::string_view t = f[1];
                // In the first example this finds position 11: the model is "GPS 18x-5Hz" and the
                // rest "software ver. 3.10". Dropping the first word and then "ver. " leaves
                // "3.10". In the second, " ver " is found at 6, and dropping "VER" leaves "3.70".
                std::size_t at = FindNoCase(t, " software ver");
                if (at == std::string_view::npos) at = FindNoCase(t, " ver ");
                if (at == std::string_view::npos) {
                    Tell(identity_.Model, t, address, true);
                } else {
                    Tell(identity_.Model, t.substr(0, at), address, true);
                    std::string_view v = t.substr(at + 1);
                    const std::size_t sp = FindNoCase(v, " ");
                    v = sp == std::string_view::npos ? std::string_view() : v.substr(sp + 1);
                    if (StartsWithNoCase(v, "ver. ")) v.remove_prefix(5);
                    else if (StartsWithNoCase(v, "ver.")) v.remove_prefix(4);
                    else if (StartsWithNoCase(v, "version ")) v.remove_prefix(8);
                    Tell(identity_.Firmware, v, address, true);
                }
            }
        } else if (address.starts_with("PGRM")) {
            // Reached by Garmin's other sentences only, since PGRMT is taken by the branch above;
            // the exact address has to be tested before the prefix.
            Tell(identity_.Maker, "Garmin", address, false);
        } else if (address == "PSRFTXT") {
            Tell(identity_.Maker, "SiRF", address, false);
            const std::string_view t = restFrom(1);
            if (StartsWithNoCase(t, "Version")) {
                const std::size_t colon = t.find(':');
                if (colon != std::string_view::npos) Tell(identity_.Firmware, t.substr(colon + 1), address, false);
            }
        } else if (address.starts_with("PSRF")) {
            Tell(identity_.Maker, "SiRF", address, false);
        } else if (address == "PSTI") {
            Tell(identity_.Maker, "SkyTraq", address, false);
        } else if (address == "PASHR") {
            // "$PASHR,RID,G2,BA00,...": the receiver's type and firmware.
            Tell(identity_.Maker, "Ashtech", address, false);
            if (f.size() > 3 && f[1] == "RID") {
                Tell(identity_.Model, f[2], address, true);
                Tell(identity_.Firmware, f[3], address, true);
            }
        } else if (address == "PTNL" || address.starts_with("PTNL")) {
            Tell(identity_.Maker, "Trimble", address, false);
        } else if (address == "PFEC") {
            Tell(identity_.Maker, "Furuno", address, false);
        } else if (address == "PUBX") {
            Tell(identity_.Maker, "u-blox", address, false);
        }
        // A maker's sentence has neither talker nor type, so nothing below applies to it.
        return;
    }

    const std::string_view talker = s.Talker, type = s.Type;
    systems_ |= TalkerSystem(talker);
    if (type == "TXT" && f.size() > 4) {
        Text(restFrom(4), address);
    } else if (type == "GGA" && f.size() > 6) {
        // An empty or longer quality field becomes -1, which says neither fix nor no fix.
        const int quality = f[6].size() == 1 ? Number(f[6]) : -1;
        if (quality == 0 || quality == 6) noFix_ = true;  // 6: estimated, dead reckoning
        if (quality > 0 && quality != 6) {
            fix_ = true;
            // Both coordinates must be at zero: a receiver on the equator or on the Greenwich
            // meridian has just one there. Empty fields do not count.
            if (AtZero(f[2]) && AtZero(f[4])) nullFix_ = true;
        }
    } else if (type == "RMC" && f.size() > 9) {
        if (f[2] == "V") noFix_ = true;
        if (f[2] == "A") {
            fix_ = true;
            if (AtZero(f[3]) && AtZero(f[5])) nullFix_ = true;
            const auto tod = TimeOfDay(f[1]);
            const auto date = RmcDate(f[9]);
            // Only a sentence with status A gets this far, so a date the receiver itself marks
            // invalid never reaches the clock checks.
            if (tod && date) Timed(TUtcTime(*date) + *tod, heardAt);
        }
    } else if (type == "ZDA" && f.size() > 4) {
        // ZDA says nothing of its own validity: it counts once the receiver has a fix.
        const auto tod = TimeOfDay(f[1]);
        const auto date = f[4].size() == 4 ? Date(Number(f[4]), Number(f[3]), Number(f[2])) : std::nullopt;
        // The fix may have come from any earlier GGA or RMC; fix_ is not cleared when the fix is
        // lost later.
        if (fix_ && tod && date) Timed(TUtcTime(*date) + *tod, heardAt);
    }
    // Fix type 1 means no fix. It does not undo a fix seen earlier, as Health reports no fix only
    // when fix_ was never set.
    if (type == "GSA" && f.size() > 2 && f[2] == "1") noFix_ = true;
    if ((type == "GSA" && f.size() > 18) || (type == "GSV" && (f.size() - 4) % 4 == 1)) {
        // NMEA 4.1 names the system of a GN receiver's GSA and GSV.
        if (type == "GSA" || NavigationTalker(talker)) systems_ |= SystemIdBit(f.back());
    }
}

void TReceiverReader::Version(const ubx::TVersion& version) {
    Tell(identity_.Maker, "u-blox", "UBX-MON-VER", false);
    bool firmware = false;
    for (const std::string& ext : version.Extensions) {
        const std::string_view e = ext;
        if (e.starts_with("MOD=")) {
            Tell(identity_.Model, e.substr(4), "UBX-MON-VER", true);
        } else if (e.starts_with("FWVER=")) {
            firmware = true;
            Tell(identity_.Firmware, e.substr(6), "UBX-MON-VER", true);
        } else if (e.starts_with("PROTVER=") || e.starts_with("PROTVER ")) {
            Tell(identity_.ProtocolVersion, e.substr(8), "UBX-MON-VER", true);
        }
    }
    // The general software string is used only when no extension named the firmware. Waiting until
    // the loop is over makes the order of the extensions irrelevant.
    if (!firmware) Tell(identity_.Firmware, version.Software, "UBX-MON-VER", true);
}

TReceiverIdentity TReceiverReader::Identity() const {
    // The systems are added to a copy, so calling this again does not list them twice. They come
    // in the order of SystemNames, not in the order heard.
    TReceiverIdentity id = identity_;
    for (std::size_t i = 0; i < SystemNames.size(); ++i)
        if (systems_ & (1u << i)) id.Systems.emplace_back(SystemNames[i]);
    return id;
}

std::vector<THealthFinding> TReceiverReader::Health(milliseconds listened) const {
    std::vector<THealthFinding> out;
    // A receiver that said nothing of its fix is told by the fix line alone.
    if (!fix_ && noFix_) {
        THealthFinding f;
        f.Code = THealthCode::NoFix;
        f.Listened = listened;
        out.push_back(f);
    }
    if (antenna_ == Antenna::Open || antenna_ == Antenna::Short) {
        THealthFinding f;
        f.Code = antenna_ == Antenna::Open ? THealthCode::AntennaOpen : THealthCode::AntennaShort;
        f.From = antennaFrom_;
        out.push_back(f);
    }
    // The date is judged on the first valid time heard, the clock on the soonest.
    bool dateOff = false;
    if (firstTime_) {
        const auto [receiver, computer] = *firstTime_;
        const auto behind = duration_cast<hours>(computer - receiver);
        const auto rollover = hours(24 * 7 * RolloverWeeks);
        // Adding half a span before dividing rounds to the nearest whole number of rollovers: a
        // lag of 1.6 spans gives 2, one of 0.4 gives 0. A receiver ahead of the computer gives 0
        // or less and is no rollover.
        const long long k = (behind.count() + rollover.count() / 2) / rollover.count();
        // The remainder may be up to a week either way, so a computer clock that is some days off
        // does not hide a rollover.
        if (k >= 1 && abs(behind - k * rollover) <= hours(24 * 7)) {
            THealthFinding f;
            f.Code = THealthCode::WeekRollover;
            f.ReceiverTime = receiver;
            f.ComputerTime = computer;
            f.CorrectedTime = receiver + k * rollover;
            f.WeeksBehind = static_cast<int>(k) * RolloverWeeks;
            out.push_back(f);
            dateOff = true;
        } else if (abs(behind) > hours(24 * 365)) {
            // Reached by a date more than a year off in either direction that no whole number of
            // rollovers explains. Smaller errors are left to the clock check below.
            THealthFinding f;
            f.Code = THealthCode::StaleDate;
            f.ReceiverTime = receiver;
            f.ComputerTime = computer;
            out.push_back(f);
            dateOff = true;
        }
    }
    if (nullFix_) {
        THealthFinding f;
        f.Code = THealthCode::NullPosition;
        out.push_back(f);
    }
    // A wrong date would also show as an offset of years, so the clock is not reported on top of
    // it.
    if (soonest_ && !dateOff) {
        const auto [receiver, computer] = *soonest_;
        // A sentence may be written anywhere in its second: its time trails the clock by up
        // to a second when both agree. More than a second beyond that, either way, is off.
        const milliseconds offset = receiver - computer;
        // The offset is negative when the receiver trails. A sentence arriving 0.3 seconds into
        // its second gives -0.3 and passes, -1.8 still passes, and -2.5 or +1.2 is reported.
        if (offset > seconds(1) || offset < -seconds(2)) {
            THealthFinding f;
            f.Code = THealthCode::ClockOffset;
            f.ReceiverTime = receiver;
            f.ComputerTime = computer;
            f.Offset = offset;
            out.push_back(f);
        }
    }
    // The checks above run in an order of their own; sorting puts the findings in the order of the
    // code values.
    std::stable_sort(out.begin(), out.end(),
                     [](const THealthFinding& a, const THealthFinding& b) { return a.Code < b.Code; });
    return out;
}
