// Registers (add) or removes (remove) the devices that `ports -v` is checked against under
// Wine: a PL2303 cable without a serial number at COM3 and a u-blox 7 receiver at COM7. Their
// instance ids are theirs alone: the unit tests register and remove devices in the same prefix
// at the same time.
#include <cstdio>
#include <cstring>

#include "DeviceInstall.h"

namespace {

const InstalledDevice Devices[] = {
    {PortsClass, L"USB\\VID_067B&PID_2303\\5&3B&0&3", L"COM3",
     L"Prolific USB-to-Serial Comm Port (COM3)", L"", L"Ser2pl",
     {L"USB\\VID_067B&PID_2303&REV_0300", L"USB\\VID_067B&PID_2303"}},
    {PortsClass, L"USB\\VID_1546&PID_01A7\\QV7654321", L"COM7", L"",
     L"u-blox 7 - GPS/GNSS Receiver", L"usbser", {L"USB\\VID_1546&PID_01A7&REV_0100"}},
};

}  // namespace

int main(int argc, char** argv) {
    const bool add = argc == 2 && std::strcmp(argv[1], "add") == 0;
    if (!add && !(argc == 2 && std::strcmp(argv[1], "remove") == 0)) {
        std::fprintf(stderr, "usage: %s add|remove\n", argv[0]);
        return 2;
    }
    for (const InstalledDevice& d : Devices) {
        if (!add) {
            RemoveDevice(d.id);
            continue;
        }
        const std::string error = InstallDevice(d);
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
