// quorvane-cli: the window's two commands without a window, and a watch for ports that appear.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/search/SearchEvents.h"

namespace cli {

enum class Command { Ports, Find, Watch, SwitchToNmea, Help, Version, UsageError };

struct Arguments {
    Command command = Command::UsageError;
    std::optional<TGpsKind> gpsKind;  // find and watch: the GPS type named, if any
    std::string error;  // what was wrong, for a usage error
    // The command named ("ports", "find", "watch", "switch-to-nmea"), even in a usage error;
    // "" when none was. Help with it is that command's help.
    std::string subject;
    bool verbose = false;  // ports -v: detail lines below each port
    bool json = false;     // one JSON document instead of the report (watch: one per line)
    bool once = false;     // watch: end after the first receiver found
    bool quick = false;    // find: every port at once
    bool all = false;      // find --quick: every receiver, not just the first
    std::string emit;      // find --emit: "gpsd" or "udev", the configuration printed
    int port = 0;          // switch-to-nmea: the COM number
    bool save = false;     // switch-to-nmea --save: stored in the receiver too
};

Arguments ParseArguments(const std::vector<std::string>& args);
const char* UsageText();
// `quorvane-cli COMMAND --help`: the command's lines of the usage and its options.
std::string CommandUsageText(const std::string& command);

// Exit statuses.
constexpr int ExitFound = 0;
constexpr int ExitNotFound = 1;
constexpr int ExitUsage = 2;
constexpr int ExitSignalBase = 128;  // a cancelled find: 128 + the number of the signal
constexpr int ExitCancelled = 130;   // cancelled by SIGINT (Ctrl-C)
constexpr int ExitOutputLost = 141;  // as a default SIGPIPE would have ended it

// The whole program: parses, runs the command on this (the UI) thread, returns the status.
int Run(int argc, char** argv);

}  // namespace cli
