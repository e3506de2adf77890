// What stands behind a COM number on Windows: the system names its ports itself, so there is
// no device path, sysfs or lock file to show.
#include "app/cli/CliPortInfo.h"

namespace cli {

PortInfo DescribePort(int number, bool, const std::string&) {
    PortInfo info;
    info.number = number;
    return info;
}

std::string NoPortsNote() { return "no serial ports: no COM port answered"; }

}  // namespace cli
