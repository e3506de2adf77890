// What the app asks of the system's state beside the ports themselves. Windows has neither
// udev nor ModemManager, tells no USB interfaces of a COM port here, and runs no brltty.
#include "platform/Platform.h"

namespace plat {

bool UdevMarksModemCandidate(const std::string&) { return false; }
UsbSerialSide UsbSerialSideOf(const std::string&) { return {}; }
bool ProcessRuns(const std::string&) { return false; }

}  // namespace plat
