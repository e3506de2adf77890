// Writes the golden transcript of one capture: its bytes fed one at a time to the NMEA
// handler (with the echo split), the Magellan line collector and the Garmin frame lexer, one
// line per event. Usage: capture_transcript CAPTURE OUTPUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/forms/Unit1.h"
#include "gps/gargps.h"
#include "gps/gargpsLexer.h"
#include "gps/maggps.h"
#include "ui/ApplicationWait.h"

namespace {

// Longer lines of the Magellan collector are cut in the transcript, and binary ones are not
// shown at all; a hash of the whole line still shows any change in it. 82 bytes is the
// longest NMEA sentence.
constexpr std::size_t ShownLineBytes = 82;

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
    return text;
}

// Plain ASCII, whatever the device sent: a backslash doubled, everything outside 0x20-0x7E
// as \xNN.
std::string Escape(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b <= 0x7E) {
            out += ch;
        } else {
            out += "\\x" + Hex2(b);
        }
    }
    return out;
}

bool Printable(const std::string& bytes) {
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\t') || b > 0x7E) return false;
    }
    return true;
}

std::string Fnv1a(const std::string& bytes) {
    std::uint32_t h = 2166136261u;
    for (char ch : bytes) {
        h ^= static_cast<unsigned char>(ch);
        h *= 16777619u;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(h));
    return text;
}

// Where the receiver's bytes begin: after the recorder's leading lines that start with '#'.
std::size_t FirstDeviceByte(const std::string& capture) {
    std::size_t at = 0;
    while (at < capture.size() && capture[at] == '#') {
        const std::size_t nl = capture.find('\n', at);
        if (nl == std::string::npos) return capture.size();
        at = nl + 1;
    }
    return at;
}

void NmeaEvents(const std::string& capture, std::size_t from, std::string& out) {
    TNmeaListener nmea;
    nmea.Clear();
    nmea.NmeaFound = false;
    nmea.SentenceCount = 0;
    for (std::size_t i = from; i < capture.size(); ++i) {
        const bool before = nmea.NmeaFound;
        nmea.NmeaHandleByte(static_cast<unsigned char>(capture[i]));
        if (nmea.NmeaFound && !before)
            out += "nmea find @" + std::to_string(i) + ": SentenceCount " +
                   std::to_string(nmea.SentenceCount) + "\n";
    }
    out += "nmea end @" + std::to_string(capture.size()) + ": SentenceCount " +
           std::to_string(nmea.SentenceCount) + ", NmeaFound " +
           (nmea.NmeaFound ? "true" : "false") + "\n";
    if (!nmea.NmeaFound) return;
    // The report's echo, as if the whole capture had arrived within one wait.
    for (const std::string& line : NmeaEchoLines(nmea.RxText))
        out += "nmea echo: " + Escape(line) + "\n";
    nmea.Clear();
    nmea.NmeaFound = false;
}

void MagellanEvents(const std::string& capture, std::size_t from, std::string& out) {
    TMagellanLink link{ui::ApplicationWait()};
    link.ClearReplies();
    link.PartialLine.clear();
    link.AwaitingReply = true;
    std::size_t lineStart = from;
    for (std::size_t i = from; i < capture.size(); ++i) {
        const auto byte = static_cast<unsigned char>(capture[i]);
        link.TakeReplyByte(byte);
        if (byte != '\n') continue;
        const std::string& line = link.ReplyLines.back();
        out += "magellan line @" + std::to_string(lineStart) + ": ";
        if (!Printable(line)) {
            out += "binary, " + std::to_string(line.size()) + " bytes, fnv1a " + Fnv1a(line);
        } else if (line.size() <= ShownLineBytes) {
            out += '"' + Escape(line) + '"';
        } else {
            out += '"' + Escape(line.substr(0, ShownLineBytes)) + "\"... " +
                   std::to_string(line.size()) + " bytes, fnv1a " + Fnv1a(line);
        }
        if (!link.AwaitingReply) out += " (ends the wait)";
        out += "\n";
        link.AwaitingReply = true;
        lineStart = i + 1;
    }
    out += "magellan end: " + std::to_string(link.PartialLine.size()) +
           " bytes in the partial line\n";
    link.ClearReplies();
    link.PartialLine.clear();
}

void GarminEvents(const std::string& capture, std::size_t from, std::string& out) {
    GarminFrameLexer lexer;
    std::size_t frameStart = from;
    auto byteAt = [](const std::string& s, std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(s[i]));
    };
    for (std::size_t i = from; i < capture.size(); ++i) {
        if (lexer.Frame().empty()) frameStart = i;
        const auto result = lexer.Feed(static_cast<std::uint8_t>(capture[i]));
        if (result == GarminFrameLexer::NothingYet) continue;
        const std::string at = "@" + std::to_string(frameStart) + "-" + std::to_string(i);
        if (result == GarminFrameLexer::Overflow) {
            out += "garmin overflow " + at + "\n";
        } else {
            // Split as the reply wait splits it: header, body (id, size, data), checksum.
            const std::string& frame = lexer.Frame();
            const std::size_t n = frame.size();
            const std::string body = n >= 4 ? frame.substr(1, n - 4) : std::string();
            const bool ok = GarminChecksum(body) == byteAt(frame, n - 3);
            out += "garmin frame " + at + ": header " + Hex2(byteAt(frame, 0)) + " " +
                   Hex2(byteAt(frame, 1));
            if (body.size() >= 2) {
                out += ", id 0x" + Hex2(byteAt(body, 0)) + ", size " +
                       std::to_string(byteAt(body, 1)) + ", " + std::to_string(body.size() - 2) +
                       " data bytes";
            } else {
                out += ", " + std::to_string(body.size()) + " body bytes";
            }
            out += ok ? ", checksum ok\n" : ", checksum bad\n";
        }
        // The reply wait drops every frame it does not take, and gives up on an overflow.
        lexer.Reset();
    }
    out += "garmin end: state " + std::string(lexer.StateName()) + ", " +
           std::to_string(lexer.Frame().size()) + " bytes pending\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: capture_transcript CAPTURE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string capture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string name = argv[1];
    name = name.substr(name.find_last_of("/\\") + 1);
    const std::size_t from = FirstDeviceByte(capture);

    std::string out;
    out += "# " + name + ": golden transcript (see README.md to rebuild it)\n";
    out += "# bytes " + std::to_string(from) + ".." + std::to_string(capture.size()) +
           " fed one at a time; @ gives file offsets\n";
    NmeaEvents(capture, from, out);
    MagellanEvents(capture, from, out);
    GarminEvents(capture, from, out);

    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
