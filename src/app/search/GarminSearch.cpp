// The Garmin searches: the USB device, then the serial ports.
#include "app/search/SearchContext.h"
#include "gps/SetupApi.h"
#include "platform/Platform.h"
#include "util/GpsStrings.h"

namespace {

// The serial link is looked at at one rate only.
constexpr TSearchRate GarminRates[] = {{9600, br9600}};

// Where the library is the system's own, users know it by its file name there; where it is
// ours, it is named as the program tried to load it.
std::string UsbSupportMissingText(const std::string& name) {
    if (plat::UsbSupportIsTheSystems())
        return std::string("Cannot load Windows USB support dll (") + plat::UsbSupportLibraryName() +
               ")";
    return "Cannot load USB support library (" + name + ")";
}

}  // namespace

// The Garmin link says what failed; two of its failures are the user's to know, in the words
// and at the moment the window has always used.
void TSearchContext::TellGarminFailure(const TGarminOutcome& outcome) {
    switch (outcome.failed) {
        case TGarminStep::LoadUsbSupport:
            Emit(ev::Message{UsbSupportMissingText(SetupApiLibraryName), "",
                             ui::MsgIcon::None});
            break;
        case TGarminStep::Checksum:
            Emit(ev::Message{"The Data returned from the GPS fails the Checksum",
                             "GPS Communication Failure", ui::MsgIcon::Information});
            break;
        default:
            break;
    }
}

bool TSearchContext::FindGarminUsb() {
    if (CancelRequested) return false;
    Emit(ev::SearchStarted{TSearchKind::GarminUsb});

    const TGarminProduct product = GarminUsb.GetGarminUsbProduct();
    TellGarminFailure(product.Outcome);
    GarminUsb.CloseGarminUsb();

    if (IsBlank(product.Description)) {
        Emit(ev::Missed{TSearchKind::GarminUsb, 0, 0});
        return false;
    }
    ev::ReceiverFound found{.Search = TSearchKind::GarminUsb,
                            .Kind = TGpsKind::Garmin,
                            .Connection = TConnection::Usb};
    found.Description = product.Description;
    Emit(found);
    return true;
}

bool TSearchContext::FindGarminSerial() {
    bool result = false;
    if (CancelRequested) return false;
    Emit(ev::SearchStarted{TSearchKind::GarminSerial});

    // Received bytes stay in the port's buffer for the packet link.
    cp1->OnDataAvail = nullptr;
    cp1->SetComNumber(cnCOM1);
    cp1->SetBaudRate(br9600);
    return WalkSerialPorts({
        .kind = TSearchKind::GarminSerial,
        .rates = GarminRates,
        .beforeRate = nullptr,
        .tryRate =
            [&](int port, const TSearchRate& rate) {
                const TGarminProduct product = GarminSerial.GetGarminSerialProduct();
                TellGarminFailure(product.Outcome);
                if (IsBlank(product.Description)) {
                    Emit(ev::Missed{TSearchKind::GarminSerial, port, 0});
                    return;
                }
                result = true;
                ev::ReceiverFound found{.Search = TSearchKind::GarminSerial,
                                        .Kind = TGpsKind::Garmin,
                                        .Connection = TConnection::Serial};
                found.Number = port;
                found.Rate = rate.baud;
                found.Description = product.Description;
                Emit(found);
            },
        .found = [&] { return result; },
    });
}
