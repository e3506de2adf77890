// The NMEA search: listens on every usable port at six rates for NMEA sentences, sending
// nothing, and stops at the first port and rate that bring enough sentence starts.
#include "app/Unit1.h"
#include "ui/Application.h"
#include "util/GpsStrings.h"

std::string RxText;
std::int32_t SentenceCount = 0;
bool NmeaFound = false;

namespace {

constexpr TSearchRate NmeaRates[] = {{"4800", br4800},   {"9600", br9600},
                                     {"19200", br19200}, {"38400", br38400},
                                     {"57600", br57600}, {"115200", br115200}};
constexpr int NmeaWaits = 30;           // of 100 ms each, per rate
constexpr int NmeaWaitMs = 100;
constexpr std::size_t EchoLimit = 5000;  // characters of heard text shown after a find
// Before any "$GP" arrives only the last two bytes matter to the rule; past this size the
// rest is let go, so a device that floods without ever sending "$GP" cannot grow memory.
constexpr std::size_t UnmatchedLimit = 64 * 1024;

// The listener's own bookkeeping beside RxText, cleared with it.
struct NmeaListenerState {
    // The "$G" pairs of every byte heard since the last clearing, counted as they arrive;
    // the same number a count over the whole text would give, without its quadratic cost.
    std::int32_t dollarGPairs = 0;
    bool gpHeard = false;
    std::size_t gpStart = 0;  // where the first "$GP" begins in RxText
    // The two bytes heard last; RxText stops growing past the echo limit, so it cannot tell.
    char last1 = 0, last2 = 0;
};
NmeaListenerState listener;

}  // namespace

void ClearNmeaListener() {
    RxText.clear();
    listener = {};
}

void NmeaHandleByte(unsigned char byte) {
    NmeaListenerState& l = listener;
    const char c = static_cast<char>(byte);
    if (l.last1 == '$' && c == 'G') ++l.dollarGPairs;
    const bool completesGp = l.last2 == '$' && l.last1 == 'G' && c == 'P';
    l.last2 = l.last1;
    l.last1 = c;
    if (l.gpHeard) {
        // Nothing past the echo limit is ever shown; what follows only counts.
        if (RxText.size() < l.gpStart + EchoLimit) RxText.push_back(c);
    } else {
        RxText.push_back(c);
        if (completesGp) {
            l.gpHeard = true;
            l.gpStart = RxText.size() - 3;
        } else if (RxText.size() > UnmatchedLimit) {
            RxText.erase(0, RxText.size() - 2);
        }
    }
    if (l.gpHeard) {
        SentenceCount = l.dollarGPairs;
        if (SentenceCount > 2) NmeaFound = true;
    }
}

std::vector<std::string> NmeaEchoLines(const std::string& heard) {
    std::vector<std::string> lines;
    std::string echo;
    auto gp = heard.find("$GP");
    if (gp != std::string::npos) echo = heard.substr(gp, EchoLimit);
    // A line ends at a carriage return; the character after it is taken for the line feed of
    // the pair and dropped, whatever it is.
    std::size_t from = 0;
    for (auto cr = echo.find('\r'); cr != std::string::npos; cr = echo.find('\r', from)) {
        lines.push_back(echo.substr(from, cr - from));
        from = std::min(cr + 2, echo.size());
    }
    lines.push_back(echo.substr(from));
    return lines;
}

void TfmMainform::cp1DataAvail(ui::TObject*, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        std::int16_t c = cp1->ReadChar();
        if (c < 0) continue;
        NmeaHandleByte(static_cast<unsigned char>(c));
    }
}

void TfmMainform::FindNmeaGps() {
    if (CancelRequested) return;
    Label4.SetCaption("Checking Com Ports");
    Memo1.Lines.Add("");
    Memo1.Lines.Add("Looking for NMEA data output from a GPS .....");
    cp1->OnDataAvail = [this](ui::TObject* s, std::int32_t count) { cp1DataAvail(s, count); };
    WalkSerialPorts({
        .rates = NmeaRates,
        .blankLinePerPort = true,
        .beforeRate =
            [] {
                NmeaFound = false;
                ClearNmeaListener();
            },
        .tryRate =
            [this](const std::string& port, const TSearchRate& rate) {
                for (int k = 1; k <= NmeaWaits; ++k) {
                    Label3.SetCaption("Waiting for input ... " + std::to_string(k));
                    WaitMs(NmeaWaitMs);
                    if (NmeaFound) {
                        WriteNmeaFind(port, rate.text);
                        break;
                    }
                    ui::Application().ProcessMessages();
                    if (CancelRequested) break;
                }
                if (!NmeaFound)
                    Memo1.Lines.Add("No NMEA data found on Com Port : " + port + " at " +
                                    rate.text + " Baud");
            },
        .found = [] { return NmeaFound; },
    });
}

void TfmMainform::WriteNmeaFind(const std::string& port, const std::string& rate) {
    Memo1.Lines.Add("");
    Memo1.Lines.Add(SeparatorLine);
    for (const auto& line : NmeaEchoLines(RxText)) Memo1.Lines.Add(line);
    Memo1.Lines.Add("");
    ClearNmeaListener();
    Memo1.Lines.Add("NMEA Input found on Com Port : " + port + " at " + rate + " Baud");
    Memo1.Lines.Add("");
    WriteConfigurationAdvice(port, rate);
    Memo1.Lines.Add("");
    Memo1.Lines.Add(SeparatorLine);
    NoteReceiverReported();
}

void TfmMainform::WriteConfigurationAdvice(const std::string& port, const std::string& rate) {
    Memo1.Lines.Add("In Tessarine Configuration set the following :");
    Memo1.Lines.Add("");
    Memo1.Lines.Add("Com Port to " + port);
    Memo1.Lines.Add("Baud Rate to " + rate);
    Memo1.Lines.Add("Parity to None");
    Memo1.Lines.Add("Stop Bits to 1");
}
