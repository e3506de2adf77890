// The search context's own pieces: the names of ports, their probe, and the chains of
// searches of each type. The searches themselves are in Unit1Nmea, Unit1Magellan,
// Unit1Garmin and Unit1SerialSearch.
#include "app/SearchContext.h"

#include "platform/Platform.h"

const char* const SeparatorLine = "-----------------------------------";

std::string ComDeviceName(int n) { return "\\\\.\\COM" + std::to_string(n); }
std::string ComPortName(int n) { return "COM" + std::to_string(n); }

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

TSearchContext::TSearchContext(TCommPort* port) : cp1(port), Garmin(port), Magellan(port) {}

void TSearchContext::ScanComPorts() {
    for (int n = 1; n <= MaxComPort; ++n) PortList[n] = ProbeComPort(n);
}

void TSearchContext::ReportComPorts() {
    for (int n = 1; n <= MaxComPort; ++n)
        if (PortList[n].Exists == 1) Emit(ev::PortListed{n, PortList[n].Status});
}

void TSearchContext::RunMagellanChain() {
    // All three run whatever each found; only a cancel cuts the chain short.
    FindMagellanUsb();
    FindMagellanSerial();
    FindNmeaGps();
}

void TSearchContext::RunGarminChain() {
    if (FindGarminUsb()) return;
    if (FindGarminSerial()) return;
    FindNmeaGps();
}

TCommOutcome TSearchContext::OpenPort() {
    // The component says which step failed and why; the user is told as before, with the
    // one message.
    const TCommOutcome opened = cp1->Open();
    if (!opened) Emit(ev::Message{SErrorOpeningComPort, "", ui::MsgIcon::None});
    return opened;
}

