// `--json`: one JSON document on standard output in place of the report, for scripts that
// set up gpsd or a mapping program from what Quorvane found.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/search/SearchContext.h"

namespace cli {

// Every existing port of a probe (`ports`, entry n for COMn) with its state and what stands
// behind it.
std::string PortsDocument(std::span<const TPortEntry> ports);

// A port the search skipped as In Use, held by a program known to take GPS ports.
struct SkippedPortHint {
    int number = 0;
    std::string cause;  // "gpsd", "brltty" or "ModemManager"
    std::string text;   // the hint line
};

// The outcome of a find: the type asked for, the first receiver reported (type, COM port, rate
// and Linux device, or the USB port or drive; null when none), and the report lines.
// `hints` are the hint events of the search, in order; `fix` the fix status after an NMEA find;
// with `every` (find --quick --all) also every receiver reported, as `receivers`; `skipped`
// joins the hints with a `cause` and no protocol or rate; `ports` (find --quick) is every
// port's outcome, as `ports`.
std::string FindDocument(const std::string& type, const std::vector<std::string>& report,
                         const ev::ReceiverFound* receiver, bool cancelled,
                         const std::vector<ev::Hint>& hints = {},
                         const std::vector<ev::FixStatus>& fixes = {},
                         const std::vector<ev::ReceiverFound>* every = nullptr,
                         const std::vector<SkippedPortHint>& skipped = {},
                         const std::vector<ev::QuickPortEnded>* ports = nullptr);

// switch-to-nmea: the port, the outcome, the protocol and rate heard, every message sent with
// its bytes in hex and the receiver's answer, whether it was saved, and the report lines.
std::string SwitchDocument(int number, const std::vector<std::string>& report,
                           const ev::SwitchEnded* ended, bool cancelled);

// A usage error under --json: the command named (null when none was), what was wrong, and
// the help to read; exit status 2.
std::string UsageErrorDocument(const std::string& command, const std::string& error,
                               const std::string& help);

// `watch --json`: JSON Lines, one object per line. First a "present" line (PortChangeLine)
// for each port there already; then the watch began, with its sources and the type it
// searches for ("" for none):
std::string WatchStartLine(const std::vector<std::string>& sources, const std::string& type);
// A port arrived (with what stands behind it, as in `ports --json`) or was removed.
// A Garmin USB receiver (`garminUsb`) has no number; its USB ids are given instead.
// `present`: not a change but a port there when the watch began (event "present").
std::string PortChangeLine(bool arrived, int number, const std::string& device,
                           const std::string& source, std::int32_t status, bool garminUsb,
                           bool present = false);
// The search of a port that arrived: found, not found or cancelled, with its report lines.
// A watch's hint about a port, e.g. one brltty made vanish.
std::string WatchHintLine(int number, const std::string& device, const std::string& cause,
                          const std::string& text);

std::string WatchSearchLine(const std::string& type, int number,
                            const std::vector<std::string>& report,
                            const ev::ReceiverFound* receiver, bool cancelled,
                            const std::vector<ev::Hint>& hints = {},
                            const std::vector<ev::FixStatus>& fixes = {});

// JSON strings are UTF-8; the program's texts are bytes. USB strings come from sysfs as
// UTF-8 and stay as they are; a byte that is not part of a well-formed UTF-8 sequence (older
// 8-bit text, a garbled descriptor, a path) is read as Latin-1, so byte 0xNN becomes U+00NN.
std::string BytesToUtf8(const std::string& text);

}  // namespace cli
