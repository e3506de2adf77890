// How `ports -v` words what stands behind a port, and the small texts of the command line.
#pragma once

#include <string>
#include <vector>

#include "app/system/PortDetails.h"
#include "app/system/KnownDevices.h"
#include "app/system/PortWatcher.h"

namespace cli {

// The indented lines `ports -v` writes below a port's report line.
std::vector<std::string> DetailLines(const portdetails::PortInfo& info);

// The name of a known GPS receiver or USB serial adapter, shared with the window.
using ::KnownUsbDevice;

// `ports -v`'s lines after the ports: each receiver or adapter plugged in with no serial port
// for it, and the fix.
std::vector<std::string> UnportedLines();

// What the program looked at when it found no port at all, for standard error.
std::string NoPortsNote();

// A path below $HOME written as ~/..., as users read it.
std::string HomeRelative(const std::string& path);

std::string AsciiLower(std::string s);

// Whether the terminal takes UTF-8, so that the status line on standard error may use a middle
// dot. Standard output stays plain ASCII whatever the locale.
bool Utf8Locale();

}  // namespace cli
