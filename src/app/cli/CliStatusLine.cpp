#include "app/cli/CliStatusLine.h"

#include <cstdio>

#include "app/Unit1.h"
#include "app/cli/CliOutput.h"
#include "app/cli/CliPortInfo.h"
#include "app/cli/CliSystem.h"

namespace cli {

namespace {

// Every serial search tries the six rates 4800..115200 on a port, except the Garmin serial
// search, which asks at 9600 only; the NMEA search waits up to thirty times 100 ms per rate.
constexpr int SearchRates = 6;
constexpr int NmeaWaitTenths = 30;
const std::string GarminSerialHeading = "Looking for Garmin GPS which connects to a Serial port";

std::string After(const std::string& caption, const std::string& prefix) {
    return caption.rfind(prefix, 0) == 0 ? caption.substr(prefix.size()) : std::string();
}


// Cut to `columns` characters, counting a UTF-8 sequence as one.
std::string Fit(const std::string& text, int columns) {
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
        if (++count > columns) return text.substr(0, i);
    }
    return text;
}

}  // namespace

void StatusLine::LabelChanged(int label, const std::string& caption) {
    if (label < 1 || label > 4) return;
    captions_[label] = caption;
    // The searches set the port, then the rate, for every rate they try.
    if (label == 1) {
        const std::string port = After(caption, "Com Port : ");
        if (port != lastPort_) {
            lastPort_ = port;
            lastRate_.clear();
            rateIndex_ = 0;
        }
    } else if (label == 2) {
        const std::string rate = After(caption, "Baud rate : ");
        if (!rate.empty() && rate != lastRate_) {
            lastRate_ = rate;
            ++rateIndex_;
        }
    }
    if (!terminal_) {
        if (!caption.empty()) {
            std::fprintf(out_, "%s\n", EscapeLine(caption).c_str());
            std::fflush(out_);
        }
        return;
    }
    Draw();
}

void StatusLine::ReportLine(const std::string& line) {
    if (line.rfind("Looking for", 0) == 0)
        ratesPerPort_ = line.rfind(GarminSerialHeading, 0) == 0 ? 1 : SearchRates;
}

std::string StatusLine::Compose() const {
    const std::string dot = Utf8Locale() ? " \xc2\xb7 " : " - ";
    const std::string port = After(captions_[1], "Com Port : ");
    if (port.empty()) return EscapeLine(captions_[4]);

    std::string line = EscapeLine(port);
    int usable = 0, index = 0;
    for (int n = 1; n <= MaxSearchPort; ++n) {
        if (PortList[n].Exists != 1 || PortList[n].Status != psOK) continue;
        ++usable;
        if (ComPortName(n) == port) index = usable;
    }
    if (index > 0) line += " (port " + std::to_string(index) + "/" + std::to_string(usable) + ")";

    const std::string rate = After(captions_[2], "Baud rate : ");
    if (!rate.empty()) {
        line += dot + EscapeLine(rate) + " baud";
        if (rateIndex_ > 0 && rateIndex_ <= ratesPerPort_)
            line += " (rate " + std::to_string(rateIndex_) + "/" + std::to_string(ratesPerPort_) + ")";
    }
    const std::string wait = After(captions_[3], "Waiting for input ... ");
    if (!wait.empty() && wait.find_first_not_of("0123456789") == std::string::npos &&
        wait.size() < 6) {
        const int tenths = std::stoi(wait);
        char text[64];
        std::snprintf(text, sizeof text, "waiting %d.%d / %d.%d s", tenths / 10, tenths % 10,
                      NmeaWaitTenths / 10, NmeaWaitTenths % 10);
        line += dot + text;
    }
    return line;
}

void StatusLine::Draw() {
    const std::string line = Fit(Compose(), TerminalColumns(out_) - 1);
    if (shown_ && line == drawn_) return;
    drawn_ = line;
    if (line.empty()) {
        if (shown_) std::fputs("\r\x1b[K", out_);
        shown_ = false;
    } else {
        std::fprintf(out_, "\r%s\x1b[K", line.c_str());
        shown_ = true;
    }
    std::fflush(out_);
}

void StatusLine::Suspend() {
    if (!terminal_ || !shown_) return;
    std::fputs("\r\x1b[K", out_);
    std::fflush(out_);
}

void StatusLine::Resume() {
    if (!terminal_ || !shown_) return;
    std::fprintf(out_, "\r%s\x1b[K", drawn_.c_str());
    std::fflush(out_);
}

void StatusLine::Finish() {
    if (!terminal_) return;
    Suspend();
    shown_ = false;
}

}  // namespace cli
