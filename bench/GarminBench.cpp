// How much CPU the Garmin reply waits cost. Serial: one unanswered product query on a
// pseudo-terminal whose far side stays silent (the 500 ms window; the whole process, with the
// port's three workers), named through a private Wine prefix. USB: a read request that gets no
// answer on the simulated unit (the 1200 ms limit).
#include <cstdio>
#include <string>

#include "WaitBench.h"
#include "app/forms/Unit1.h"
#include "gps/gargps.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimUsb.h"

using testsupport::MeasureWait;

namespace {

// The window's Garmin links, one through its port and one through the USB device.
TGarminSerialLink& WindowGarminSerial() { return fmMainform->Search->GarminSerial; }
TGarminUsbTransport& WindowGarminUsb() { return fmMainform->Search->GarminUsb.Device; }

}  // namespace

int main() {
    testsupport::SilentPortPrefix prefix;
    CreateForms();
    TCommPort& port = *fmMainform->cp1;
    port.OnDataAvail = nullptr;
    port.SetComNumber(cnCOM1);
    port.SetBaudRate(br9600);
    if (!port.Open()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }
    for (int i = 1; i <= 3; ++i)
        MeasureWait("serial query, silent line, run " + std::to_string(i) + ":",
                    [] { return !WindowGarminSerial().GetGarminSerialProduct().Description.empty(); });
    port.Close();

    {
        plat::sim::SimBackend sim;
        plat::sim::ScopedBackend use(sim);
        auto unit = plat::sim::SimGarminUsb::Create();
        unit->Register(sim, "/dev/bus/usb/001/002");
        WindowGarminUsb().GarminUsbHandle = plat::CreateFile("/dev/bus/usb/001/002",
                                                       plat::GENERIC_READ | plat::GENERIC_WRITE, 3,
                                                       plat::OPEN_EXISTING,
                                                       plat::FILE_FLAG_OVERLAPPED);
        MeasureWait("USB read, no answer:", [] {
            GarminUsbArea area{};
            std::int32_t count = 0;
            return WindowGarminUsb().ReadGarminUsb(count, area) != 2;
        });
        WindowGarminUsb().CloseGarminUsb();
    }
    DestroyForms();
    return 0;
}
