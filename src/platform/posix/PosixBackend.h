// The Linux backend. Its pieces live in files of their own (COM names and serial ports, USB,
// drives, the process) and meet here.
#pragma once

#include <string>
#include <vector>

#include "platform/Backend.h"

namespace plat::posix {

// Test hook: a root in place of QUORVANE_SYSTEM_ROOT for every later SystemRoot() of this
// process.
void SetSystemRoot(const std::string& root);

// The present USB devices with this vendor and product id, as sysfs lists them below the
// system root, by usbfs path (/dev/bus/usb/BBB/DDD), ordered by bus and device number.
std::vector<std::string> UsbDevicePaths(unsigned vendor, unsigned product);

// The COM namespace. The n of "\\.\COMn" (decimal, no leading zero), or 0 for any other name.
int ComNumberOf(const std::string& name);
// A path of the device that \\.\COMn names, or "" when n names nothing.
std::string ComPortPath(int n);
// The folder whose comN entries are the whole namespace, or "" when there is none.
std::string DosDevicesFolder();
// What kind of serial node a kernel name ("ttyAMA0", "rfcomm0") is, as `ports -v` words it;
// "" for a name of no family the COM numbers take. `bluetooth`: an rfcomm node.
std::string SerialFamily(const std::string& name, bool* bluetooth = nullptr);
// Whether COMn leads to a node numbered after those Wine numbers (a family member past a
// gap, a board UART, a vendor USB port, rfcomm).
bool NumberedAfterWine(int n);

// Traces for QUORVANE_DEBUG=1: one line on standard error per device call that fails,
// "who: call: ENAME (text) -> code", or with `reason` in place of the errno.
bool TraceOn();
void TraceFailure(const std::string& who, const char* call, int err, DWORD code);
void TraceRefusal(const std::string& who, const char* call, const std::string& reason,
                  DWORD code);

// Serial ports: opens the device behind `path` exclusively (flock + TIOCEXCL) as a serial
// port. Fills `error` with a Windows code on failure.
// `who` names it in traces.
std::shared_ptr<KernelObject> OpenSerialDevice(const std::string& path, const std::string& who,
                                               DWORD& error);

// The Garmin USB device, by its usbfs path (/dev/bus/usb/BBB/DDD).
bool IsUsbDevicePath(const std::string& name);
std::shared_ptr<KernelObject> OpenUsbDevice(const std::string& path, DWORD& error);

// Drives: mount points of mounted file systems.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mountPoint;  // escapes decoded
    std::string source;
};
// One line of /proc/self/mountinfo; false when it is not a well-formed mount line.
bool ParseMountInfoLine(const std::string& line, MountEntry& entry);
// The field with its octal escapes (\040 and the like) decoded.
std::string DecodeMountField(const std::string& field);
DWORD LogicalDriveStrings(DWORD bufferSize, char* buffer);
UINT DriveType(const std::string& root);

}  // namespace plat::posix
