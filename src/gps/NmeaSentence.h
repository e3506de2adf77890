// One NMEA 0183 sentence as a receiver writes it: "$", an address, fields, "*" and two hex
// digits. The one place that reads an address and checks a checksum, for every reader of
// sentences (the rate judge, the fix reader, the talker hint).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

enum class TNmeaChecksum : std::uint8_t {
    Valid,    // "*hh" ends the sentence and matches
    Wrong,    // "*hh" ends the sentence and does not match
    Missing,  // no '*' at all: a receiver that sends no checksums
};

struct TNmeaSentence {
    // '$', an address of capitals and digits, then ',' '*' or the end; no second '$' and no
    // '*' but the one before the checksum.
    bool Wellformed = false;
    bool Proprietary = false;  // "$P...": a maker's own sentence, with no talker
    std::string_view Address;  // "GPGGA", "PMTKCHN"
    std::string_view Talker;   // "GP", "GN", ...; empty for a proprietary sentence
    std::string_view Type;     // "GGA", "RMC", ...; empty for a proprietary sentence
    std::string_view Body;     // between '$' and '*' (or the end): what the checksum covers
    TNmeaChecksum Checksum = TNmeaChecksum::Missing;

    // Well-formed with a checksum that matches.
    bool Checked() const { return Wellformed && Checksum == TNmeaChecksum::Valid; }
};

// Reads one sentence from '$' to its checksum, line end not included. Any bytes are safe.
TNmeaSentence ReadNmeaSentence(std::string_view sentence);

// The fields of a body split at its commas; the first is the address.
std::vector<std::string_view> NmeaFields(std::string_view body);

// A talker of satellite navigation: GP, GN, GL, GA, GB, BD, GQ, GI.
bool NavigationTalker(std::string_view talker);

// Whether a sentence's fields lay out as its type's do: a navigation talker, a type among
// GGA, RMC, GLL, GSA, GSV, VTG and ZDA, the field count of a version of NMEA that has it, and
// every field empty or of its shape (a time hhmmss(.ss), a latitude ddmm.mmmm, N or S, ...).
// Noise, and text heard at a wrong rate, never fits; this is what lets a sentence without a
// checksum be believed.
bool NmeaFieldsFitType(const TNmeaSentence& sentence);
