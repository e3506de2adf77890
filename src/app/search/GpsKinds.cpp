/*
 * Keeps one constant table of receiver kinds with their search chains, and looks rows up by kind,
 * item index or command-line word.
 */
#include "app/search/GpsKinds.h"

namespace {

constexpr TChainStep GarminChain[] = {
    {TSearchKind::GarminUsb, false, true},
    {TSearchKind::GarminSerial, true, true},
    {TSearchKind::NmeaSerial, true, true},
};

// Unlike Garmin's, every search of this chain runs whatever the one before it found.
constexpr TChainStep MagellanChain[] = {
    {TSearchKind::MagellanDrive, false, false},
    {TSearchKind::MagellanSerial, true, false},
    {TSearchKind::NmeaSerial, true, false},
};

// With no other port search here, the quick search's Exchanges() comes back empty and it goes
// straight to listening.
constexpr TChainStep NmeaChain[] = {
    {TSearchKind::NmeaSerial, true, true},
};

}  // namespace

// Row order matters: GpsKindOfItem indexes it directly, so 1 gives Magellan.
const std::array<TGpsKindEntry, 3> GpsKinds = {{
    {TGpsKind::Garmin, "Garmin", "garmin", GarminChain},
    {TGpsKind::Magellan, "Magellan", "magellan", MagellanChain},
    {TGpsKind::Nmea, "Other", "other", NmeaChain},
}};

const TGpsKindEntry& GpsKindEntry(TGpsKind kind) {
    for (const TGpsKindEntry& entry : GpsKinds)
        if (entry.Kind == kind) return entry;
    // A kind without a row falls back to the last one, Nmea.
    return GpsKinds.back();
}

std::optional<TGpsKind> GpsKindOfItem(int index) {
    if (index < 0 || index >= static_cast<int>(GpsKinds.size())) return std::nullopt;
    return GpsKinds[static_cast<std::size_t>(index)].Kind;
}

std::optional<TGpsKind> GpsKindNamed(std::string_view name) {
    // Compares whole text, case included: "garmin" matches, "Garmin" does not.
    for (const TGpsKindEntry& entry : GpsKinds)
        if (name == entry.Name) return entry.Kind;
    return std::nullopt;
}
