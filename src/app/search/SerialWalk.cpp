// The road that the NMEA, Magellan and Garmin serial searches share: which ports are tried,
// and the exact order of the calls on the port around each try.
#include "app/search/SearchContext.h"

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
            OpenPort();
            search.tryRate(n, rate);
            cp1->PurgeIn();
            cp1->PurgeOut();
            cp1->Close();
            stop = search.found() || CancelRequested;
            if (stop) break;
        }
        if (stop) break;
    }
    Port = 0;
    if (CancelRequested) Emit(ev::Cancelled{});
    return search.found();
}
