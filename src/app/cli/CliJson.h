// `--json`: one JSON document on standard output in place of the report, for scripts that
// set up gpsd or a mapping program from what Quorvane found.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/SearchContext.h"

namespace cli {

// Every existing port of a probe (`ports`, entry n for COMn) with its state and what stands
// behind it.
std::string PortsDocument(std::span<const TPortEntry> ports);

// The outcome of a find: the type asked for, the first receiver reported (type, COM port, rate
// and Linux device, or the USB port or drive; null when none), and the report lines.
std::string FindDocument(const std::string& type, const std::vector<std::string>& report,
                         const ev::ReceiverFound* receiver, bool cancelled);

// The program's 8-bit texts are Latin-1; JSON strings are UTF-8.
std::string Latin1ToUtf8(const std::string& text);

}  // namespace cli
