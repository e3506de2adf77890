// The road that the NMEA, Magellan and Garmin serial searches share: which ports are tried,
// and the exact order of the calls on the port around each try.
#include "app/Unit1.h"

#include "ui/Application.h"

// Ports are tried in rising number, each at the search's rates in their order. The result is what
// `found` says at the end, even after a cancel, so a receiver found in the try that was cancelled
// still counts.
bool TfmMainform::WalkSerialPorts(const TSerialSearch& search) {
    ScanComPorts();
    for (int n = 1; n <= MaxSearchPort; ++n) {
        if (PortList[n].Exists != 1 || PortList[n].Status != psOK) continue;
        const std::string port = ComPortName(n);
        if (search.blankLinePerPort) Memo1.Lines.Add("");
        cp1->SetComNumber(ComNumberFor(n));
        bool stop = false;
        for (const TSearchRate& rate : search.rates) {
            if (search.beforeRate) search.beforeRate();
            Label1.SetCaption("Com Port : " + port);
            Label2.SetCaption("Baud rate : " + std::string(rate.text));
            cp1->SetBaudRate(rate.value);
            // This first open serves only the purge: the port is closed and opened afresh before
            // tryRate gets it.
            if (!cp1->Open()) ui::Application().MessageBox(SErrorOpeningComPort);
            cp1->PurgeIn();
            cp1->Close();
            if (!cp1->Open()) ui::Application().MessageBox(SErrorOpeningComPort);
            search.tryRate(port, rate);
            cp1->PurgeIn();
            cp1->PurgeOut();
            cp1->Close();
            // Asked after the close, so stopping leaves no port open. With six rates and a find at
            // the second, the other four and all later ports are left out.
            stop = search.found() || CancelRequested;
            if (stop) break;
        }
        if (stop) break;
    }
    if (CancelRequested) {
        Memo1.Lines.Add("");
        Memo1.Lines.Add("Cancelled");
    }
    return search.found();
}

// The caller's `answer` goes in as one line above the port and rate. Noting the report comes last,
// after the whole block is written.
void TfmMainform::WriteSerialFind(const std::string& answer, const std::string& kind,
                                  const std::string& port, const std::string& rate) {
    Memo1.Lines.Add("");
    Memo1.Lines.Add(SeparatorLine);
    Memo1.Lines.Add(answer);
    Memo1.Lines.Add("");
    Memo1.Lines.Add(kind + " GPS found on Com Port : " + port + " at " + rate + " Baud");
    Memo1.Lines.Add("");
    WriteConfigurationAdvice(port, rate);
    Memo1.Lines.Add("");
    Memo1.Lines.Add(SeparatorLine);
    Memo1.Lines.Add("");
    NoteReceiverReported();
}
