// The receivers "Find GPS" looks for, as data: for each kind, its names and its chain, the
// searches it runs in their order. The walk, the search of a port that has just appeared and
// the quick search all read their searches here, so a kind's chain is written once.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "app/search/SearchEvents.h"

// One search of a chain.
struct TChainStep {
    TSearchKind Search;
    // A serial search: it runs on a port that has just appeared, and the quick search runs
    // it on every usable port at once. The others need no port and run first.
    bool UsesPort;
    // A find ends the chain. Where it does not, the later searches run whatever it found.
    bool EndsOnFind;
};

struct TGpsKindEntry {
    TGpsKind Kind;
    const char* Caption;  // the window's item
    const char* Name;     // the command line's word
    std::span<const TChainStep> Chain;
};

// In the order of the window's items: Garmin, Magellan, Other.
extern const std::array<TGpsKindEntry, 3> GpsKinds;

const TGpsKindEntry& GpsKindEntry(TGpsKind kind);
// The kind of the window's item `index` (-1: none chosen).
std::optional<TGpsKind> GpsKindOfItem(int index);
// The kind the command line names (lower case), if any.
std::optional<TGpsKind> GpsKindNamed(std::string_view name);
