// Devices registered through the system's SetupAPI the way a driver's installer registers
// them, for the tests of what stands behind a COM number.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct InstalledDevice {
    GUID setupClass{};
    std::wstring id{};
    std::wstring portName{};      // PortName in its hardware key, or none
    std::wstring friendlyName{};  // or none
    std::wstring description{};   // SPDRP_DEVICEDESC, or none
    std::wstring service{};       // or none
    std::vector<std::wstring> hardwareIds{};
    std::wstring parent{};        // the parent's instance ID, or none
    bool comPortInterface = false;
};

extern const GUID PortsClass, MouseClass, ModemClass, UsbClass;

// Registers the device (one of that instance ID is removed first); "" or what failed.
std::string InstallDevice(const InstalledDevice& device);
void RemoveDevice(const std::wstring& id);
