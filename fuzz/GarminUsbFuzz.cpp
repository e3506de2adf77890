// The USB product query against a simulated unit whose answer is the input: interrupt
// packets (split at 64 bytes, joined again by the reader), data-available notifications and
// bulk packets, in any order and of any size. The product data is formed from what arrives.
#include "FuzzSupport.h"
#include "gps/gargps.h"
#include "platform/sim/SimUsb.h"
#include "ui/Application.h"
#include "ui/ApplicationWait.h"

namespace {

using plat::sim::SimGarminUsb;
const char* const DevicePath = "/dev/bus/usb/001/005";

struct Silent : ui::FrontEnd {
    void ShowMessage(const std::string&, const std::string&, ui::MsgIcon) override {}
};

struct Rig {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    std::shared_ptr<SimGarminUsb> unit = SimGarminUsb::Create();
    Silent frontEnd;
    std::vector<SimGarminUsb::Message> answer;
    TGarminUsbTransport usb{ui::ApplicationWait()};
    TGarminLink garmin{usb};
    Rig() {
        ui::Application().SetFrontEnd(&frontEnd);
        unit->Register(sim, DevicePath);
        unit->Script = [this](const std::string&) {
            auto messages = answer;
            answer.clear();
            return messages;
        };
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& rig = TheRig();
    TGarminLink& garmin = rig.garmin;
    TGarminUsbTransport& usb = rig.usb;
    fuzz::Reader in(data, size);
    rig.answer.clear();
    while (!in.Empty()) {
        const std::uint8_t kind = in.Byte();
        std::string bytes = in.Piece(true);
        if (kind % 3 == 2) bytes = SimGarminUsb::DataAvailable();
        rig.answer.push_back({kind % 3 == 1 ? SimGarminUsb::Pipe::Bulk : SimGarminUsb::Pipe::Interrupt, bytes});
    }
    // A short packet on each pipe, so that every read the answer leaves open completes
    // instead of waiting out its 1200 ms.
    for (int i = 0; i < 2; ++i) {
        rig.answer.push_back({SimGarminUsb::Pipe::Interrupt, "x"});
        rig.answer.push_back({SimGarminUsb::Pipe::Bulk, "x"});
    }

    usb.GarminBulkMode = false;
    usb.GarminUsbHandle =
        plat::CreateFile(DevicePath, plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                         plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    FUZZ_CHECK(usb.GarminUsbHandle != plat::INVALID_HANDLE_VALUE && usb.GarminUsbHandle != 0);
    const std::string product = garmin.RequestGarminProduct().Description;
    // No request outlives the exchange.
    FUZZ_CHECK(rig.unit->Outstanding() == 0);
    FUZZ_CHECK(garmin.GarminRxPacket.size() <= sizeof(GarminUsbArea) - 10);
    FUZZ_CHECK(product.size() <= garmin.GarminRxPacket.size());
    FUZZ_CHECK(product.find('\0') == std::string::npos);
    plat::CloseHandle(usb.GarminUsbHandle);
    usb.GarminUsbHandle = 0;
    usb.GarminBulkMode = false;
    return 0;
}
