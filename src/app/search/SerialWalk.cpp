// The road that the NMEA, Magellan and Garmin serial searches share: which ports are tried,
// and the exact order of the calls on the port around each try.
#include "app/search/SearchContext.h"

#include <variant>
#include <vector>

#include "platform/Platform.h"

namespace {

// The port was there at the probe and its device cannot be found now: it was unplugged, or
// its driver went away. Nothing can be heard on it at any rate.
bool PortHasGone(const TCommOutcome& opened) {
    return opened.failed == TCommStep::OpenDevice &&
           (opened.code == plat::ERROR_FILE_NOT_FOUND ||
            opened.code == plat::ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace

bool TSearchContext::WalkSerialPorts(const TSerialSearch& search) {
    int first = 1, last = MaxSearchPort;
    if (OnlyPort >= 1 && OnlyPort <= MaxComPort) {
        for (auto& entry : PortList) entry = {0, psNone};
        PortList[OnlyPort] = ProbeComPort(OnlyPort);
        first = last = OnlyPort;
    } else {
        ScanComPorts();
    }
    int usable = 0;
    for (int n = first; n <= last; ++n)
        if (PortList[n].Exists == 1 && PortList[n].Status == psOK) ++usable;
    const int rateCount = static_cast<int>(search.rates.size());
    int index = 0;
    std::vector<int> gone;
    for (int n = first; n <= last; ++n) {
        if (PortList[n].Exists != 1 || PortList[n].Status != psOK) continue;
        Port = n;
        Emit(ev::PortStarted{search.kind, n, ++index, usable});
        cp1->SetComNumber(ComNumberFor(n));
        bool stop = false;
        int rateIndex = 0;
        for (const TSearchRate& rate : search.rates) {
            if (search.beforeRate) search.beforeRate();
            Emit(ev::RateTried{search.kind, n, rate.baud, ++rateIndex, rateCount});
            cp1->SetBaudRate(rate.value);
            OpenPort();
            cp1->PurgeIn();
            cp1->Close();
            const bool hasGone = PortHasGone(OpenPort());
            // A port that has gone is not listened to or asked: its line for this rate is
            // written as the try would write it, and its other rates are not tried.
            if (hasGone)
                Emit(ev::Missed{search.kind, n,
                                search.kind == TSearchKind::GarminSerial ? 0 : rate.baud});
            else
                search.tryRate(n, rate);
            cp1->PurgeIn();
            cp1->PurgeOut();
            cp1->Close();
            stop = search.found() || CancelRequested;
            if (hasGone) {
                gone.push_back(n);
                break;
            }
            if (stop) break;
        }
        if (stop) break;
    }
    Port = 0;
    if (CancelRequested) Emit(ev::Cancelled{});
    for (int n : gone) Emit(ev::PortGone{search.kind, n});
    return search.found();
}
