// What a receiver says of itself and of its health in the sentences a search already hears:
// its maker, model and firmware; whether it has a fix, what its antenna line says, whether its
// date and clock agree with the computer's. Facts only: the report words them.
//
// Only sentences with a valid checksum are read, and every value kept is bounded and made of
// printable characters, so what a device sends cannot reach a line or a document as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TLexToken;
namespace ubx {
struct TVersion;
}

// A moment in UTC as the computer's clock or a receiver tells it.
using TUtcTime = std::chrono::sys_time<std::chrono::milliseconds>;
// The computer's clock now.
inline TUtcTime UtcNow() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

struct TReceiverIdentity {
    // Each "" when the receiver did not tell it.
    std::string Maker;
    std::string Model;  // the module, or the chip where only that is told
    std::string Firmware;
    std::string ProtocolVersion;
    // The sentences (or binary answers) it came from, in the order first heard: "GPTXT",
    // "PMTK705", "UBX-MON-VER".
    std::vector<std::string> From;
    // The satellite systems its talkers show ("GPS", "GLONASS", ...), in a fixed order.
    std::vector<std::string> Systems;

    bool Told() const {
        return !Maker.empty() || !Model.empty() || !Firmware.empty() || !ProtocolVersion.empty();
    }
    bool operator==(const TReceiverIdentity&) const = default;
};

enum class THealthCode : std::uint8_t {
    NoFix,
    AntennaOpen,
    AntennaShort,
    WeekRollover,
    NullPosition,
    ClockOffset,
    StaleDate,
};
// "no-fix", "antenna-open", ...: the codes of the JSON documents.
const char* HealthCodeName(THealthCode code);

struct THealthFinding {
    THealthCode Code = THealthCode::NoFix;
    // NoFix: how long the receiver was listened to.
    std::chrono::milliseconds Listened{0};
    // AntennaOpen, AntennaShort: the sentence that said so ("GPTXT", "PGTOP").
    std::string From;
    // WeekRollover, StaleDate, ClockOffset: the receiver's time, the computer's when it was
    // heard, and for WeekRollover the receiver's time moved on by the weeks it is behind.
    TUtcTime ReceiverTime{};
    TUtcTime ComputerTime{};
    TUtcTime CorrectedTime{};
    int WeeksBehind = 0;  // WeekRollover: a multiple of 1024
    // ClockOffset: receiver minus computer, the smallest difference seen (the sentence that
    // arrived soonest after its second began).
    std::chrono::milliseconds Offset{0};

    bool operator==(const THealthFinding&) const = default;
};

// Reads what a search heard, one token at a time, with the computer's clock when it arrived.
class TReceiverReader {
public:
    // Weeks of a GPS week number's 10-bit field: the receiver's date falls back this far.
    static constexpr int RolloverWeeks = 1024;
    // Values longer than this are cut: a model or firmware name is a few dozen characters.
    static constexpr std::size_t LongestValue = 64;

    void Take(const TLexToken& token, TUtcTime heardAt);
    // One whole sentence or maker's line, '$' to checksum.
    void Sentence(std::string_view text, TUtcTime heardAt);
    // The versions a u-blox receiver answered a poll with.
    void Version(const ubx::TVersion& version);

    TReceiverIdentity Identity() const;
    // The findings, in the order of THealthCode. `listened`: how long the receiver was heard.
    std::vector<THealthFinding> Health(std::chrono::milliseconds listened) const;

private:
    void Tell(std::string& field, std::string_view value, std::string_view from, bool override);
    void Told(std::string_view from);
    void Text(std::string_view text, std::string_view from);
    void Timed(TUtcTime receiver, TUtcTime heardAt);

    TReceiverIdentity identity_;
    unsigned systems_ = 0;  // a bit per system, in the order of the names
    bool fix_ = false;      // a valid fix at some time during the listen
    bool noFix_ = false;    // a sentence said there is no fix
    bool nullFix_ = false;  // a valid fix at 0,0
    enum class Antenna : std::uint8_t { Unknown, Ok, Open, Short } antenna_ = Antenna::Unknown;
    std::string antennaFrom_;
    // Of sentences that claim a valid time: the first, and the one heard soonest after its
    // second began.
    std::optional<std::pair<TUtcTime, TUtcTime>> firstTime_, soonest_;
};
