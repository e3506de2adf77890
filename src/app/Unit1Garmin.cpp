// The Garmin searches of the main window's unit: the USB device, then the serial ports.
#include "app/Unit1.h"
#include "gps/gargps.h"
#include "util/GpsStrings.h"

namespace {

// The serial link is looked at at one rate only.
constexpr TSearchRate GarminRates[] = {{"9600", br9600}};

}  // namespace

// A cancel already asked for returns before anything is added to the report. After that the result
// rests on the product text alone: blank counts as no receiver, and other text is shown as the
// description and noted as a reported receiver.
bool FindGarminUsb() {
    if (CancelRequested) return false;
    ui::TStrings& report = fmMainform->Memo1.Lines;
    report.Add("");
    report.Add("Looking for a Garmin USB GPS .....");
    report.Add("");

    const std::string description = GetGarminUsbProduct();
    // The device is closed before the text is looked at, so neither return below leaves it open.
    // The description is a string of its own and outlives the close.
    CloseGarminUsb();

    if (IsBlank(description)) {
        report.Add("None found");
        report.Add("");
        report.Add(SeparatorLine);
        return false;
    }
    report.Add("A Garmin USB GPS has been found on a USB port");
    report.Add("");
    report.Add("The GPS has this Description : " + description);
    report.Add("");
    report.Add("In Tessarine Configuration set the following :");
    report.Add("");
    report.Add("On the COM Tab tick the \"Garmin USB\" Checkbox");
    report.Add("Tick the \"Use PVT for Garmin Instead of NMEA\" Checkbox");
    report.Add("");
    report.Add(SeparatorLine);
    report.Add("");
    fmMainform->NoteReceiverReported();
    return true;
}

// WalkSerialPorts chooses the ports and handles the opening and closing; this method supplies the
// rate and the test of one port. The lambdas capture locals by reference, which holds because the
// walk has finished with them when it returns.
bool FindGarminSerial() {
    bool result = false;
    if (CancelRequested) return false;
    TfmMainform& form = *fmMainform;
    ui::TStrings& report = form.Memo1.Lines;
    TCommPort& port = *form.cp1;
    report.Add("");
    report.Add("Looking for Garmin GPS which connects to a Serial port .....");
    report.Add("");
    form.Label4.SetCaption("Checking Com Ports");

    // Received bytes stay in the port's buffer for the packet link.
    port.OnDataAvail = nullptr;
    // Starting values only: the walk sets the number for each port and the rate for each try
    // before it opens the port.
    port.SetComNumber(cnCOM1);
    port.SetBaudRate(br9600);
    return form.WalkSerialPorts({
        .rates = GarminRates,
        .blankLinePerPort = false,
        .beforeRate = nullptr,
        .tryRate =
            [&](const std::string& name, const TSearchRate& rate) {
                const std::string description = GetGarminSerialProduct();
                if (IsBlank(description)) {
                    report.Add("None found on Com Port : " + name);
                    return;
                }
                // The walk asks for this through `found` once the port is closed, and then stops;
                // a blank answer leaves it false and the next port is tried.
                result = true;
                form.WriteSerialFind(description, "Garmin", name, rate.text);
            },
        .found = [&] { return result; },
    });
}
