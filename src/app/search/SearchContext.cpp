// The search context's own pieces: the names of ports, their probe, and the walk of a kind's
// chain of searches as the table (GpsKinds) gives it. The searches themselves are in
// NmeaSearch, MagellanSearch, GarminSearch and SerialWalk.
#include "app/search/SearchContext.h"

#include <variant>

#include "platform/Platform.h"
#include "ui/ApplicationWait.h"

const char* const SeparatorLine = "-----------------------------------";

// ---- port probe -----------------------------------------------------------------------------

const char* PortStatusText(std::int32_t status) {
    switch (status) {
        case psOK: return "OK";
        case psInUse: return "In Use";
        case psGeneralFailure: return "General Failure";
        case psSharingViolation: return "Sharing Violation";
        default: return "???";
    }
}

TPortEntry ProbeComPort(int n) {
    plat::HANDLE h = plat::CreateFile(ComDeviceName(n), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                      0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    if (h != plat::INVALID_HANDLE_VALUE) {
        plat::CloseHandle(h);
        return {1, psOK};
    }
    switch (plat::GetLastError()) {
        case plat::ERROR_ACCESS_DENIED: return {1, psInUse};
        case plat::ERROR_GEN_FAILURE: return {1, psGeneralFailure};
        case plat::ERROR_SHARING_VIOLATION: return {1, psSharingViolation};
        default: return {0, psNone};
    }
}

// ---- the search context ---------------------------------------------------------------------

TSearchContext::TSearchContext(TCommPort* port)
    : cp1(port),
      GarminSerial(ui::ApplicationWait(), port),
      GarminUsb(ui::ApplicationWait()),
      Magellan(ui::ApplicationWait(), port) {}

void TSearchContext::ScanComPorts() {
    for (int n = 1; n <= MaxComPort; ++n) PortList[n] = ProbeComPort(n);
}

void TSearchContext::ReportComPorts() {
    for (int n = 1; n <= MaxComPort; ++n)
        if (PortList[n].Exists == 1) Emit(ev::PortListed{n, PortList[n].Status});
}

bool TSearchContext::RunSearch(TSearchKind search) {
    switch (search) {
        case TSearchKind::GarminUsb: return FindGarminUsb();
        case TSearchKind::GarminSerial: return FindGarminSerial();
        case TSearchKind::MagellanSerial: return FindMagellanSerial();
        case TSearchKind::MagellanDrive:
        case TSearchKind::NmeaSerial: break;
    }
    // These two tell a find only as an event.
    bool found = false;
    const ui::ScopedConnection seen = Events.Connect([&found](const TSearchEvent& event) {
        if (std::holds_alternative<ev::ReceiverFound>(event)) found = true;
    });
    if (search == TSearchKind::MagellanDrive) FindMagellanUsb();
    else FindNmeaGps();
    return found;
}

bool TSearchContext::RunChain(TGpsKind kind, int onlyPort) {
    // A cancel needs no test here: every later search of the chain returns at once.
    bool found = false;
    OnlyPort = onlyPort;
    for (const TChainStep& step : GpsKindEntry(kind).Chain) {
        if (onlyPort != 0 && !step.UsesPort) continue;
        const bool stepFound = RunSearch(step.Search);
        found = found || stepFound;
        if (stepFound && step.EndsOnFind) break;
    }
    OnlyPort = 0;
    return found;
}

TCommOutcome TSearchContext::OpenPort() {
    // The component says which step failed and why; the user is told as before, with the
    // one message.
    const TCommOutcome opened = cp1->Open();
    if (!opened) Emit(ev::Message{SErrorOpeningComPort, "", ui::MsgIcon::None});
    return opened;
}

