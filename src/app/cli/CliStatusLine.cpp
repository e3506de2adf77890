/*
 * Turns caption changes and search events into progress output on one stream, in two modes fixed
 * at construction. On a terminal both inputs update shared fields, from which one line is
 * composed, cut to the width and redrawn in place. Elsewhere each non-empty caption becomes a line
 * of its own, except the wait counter's, which is held until a listening event supplies its unit.
 * Other output to the terminal belongs between Suspend and Resume.
 */
#include "app/cli/CliStatusLine.h"

#include <cstdio>

#include "app/search/SearchContext.h"
#include "app/cli/CliPortInfo.h"
#include "platform/Platform.h"
#include "util/GpsStrings.h"

namespace cli {

namespace {

// Cut to `columns` characters, counting a UTF-8 sequence as one.
std::string Fit(const std::string& text, int columns) {
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut always falls before a lead
        // byte and never inside a sequence.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
        if (++count > columns) return text.substr(0, i);
    }
    return text;
}

// Tenths of a second as seconds: "2.6".
std::string Seconds(int tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

void TStatusLine::WriteWaiting(const std::string& unit) {
    if (waiting_.empty()) return;
    std::fprintf(out_, "%s%s\n", EscapeLine(waiting_).c_str(), unit.c_str());
    std::fflush(out_);
    waiting_.clear();
}

void TStatusLine::LabelChanged(int label, const std::string& caption) {
    if (label < 1 || label > 4) return;
    if (!terminal_) {
        // A caption still held here got no listening event; it goes out without a unit, ahead of
        // the new one, so the order is kept.
        WriteWaiting("");
        // The wait counter's caption waits for its event, which tells what its count is of.
        if (label == 3 && !caption.empty()) {
            waiting_ = caption;
            return;
        }
        if (!caption.empty()) {
            std::fprintf(out_, "%s\n", EscapeLine(caption).c_str());
            std::fflush(out_);
        }
        return;
    }
    if (label == 4) phase_ = caption;
    // The command empties the labels at its start and end: nothing is searched then.
    if (caption.empty()) {
        // With port_ at 0, Compose falls back to the phase, whatever rate and tick still hold.
        if (label == 1) port_ = portIndex_ = portCount_ = 0;
        if (label == 2) rate_ = 0;
        if (label == 3) tick_ = 0;
    }
    Draw();
}

void TStatusLine::SearchEvent(const TSearchEvent& event) {
    if (const auto* p = std::get_if<ev::PortStarted>(&event)) {
        port_ = p->Number;
        portIndex_ = p->Index;
        portCount_ = p->Count;
        rate_ = 0;
        rateIndex_ = rateCount_ = 0;
        tick_ = 0;
    } else if (const auto* r = std::get_if<ev::RateTried>(&event)) {
        port_ = r->Number;
        rate_ = r->Rate;
        rateIndex_ = r->RateIndex;
        rateCount_ = r->RateCount;
        tick_ = 0;
    } else if (const auto* l = std::get_if<ev::Listening>(&event)) {
        tick_ = l->Tick;
        ticksOf_ = l->Of;
        // Ticks are tenths of a second: tick 12 of 30 gives " (1.2 s of 3.0 s)".
        if (!terminal_) WriteWaiting(" (" + Seconds(tick_) + " s of " + Seconds(ticksOf_) + " s)");
    } else {
        return;
    }
    if (terminal_) Draw();
}

std::string TStatusLine::Compose() const {
    const std::string dot = Utf8Locale() ? " \xc2\xb7 " : " - ";
    if (port_ == 0) return EscapeLine(phase_);

    std::string line = ComPortName(port_);
    if (portIndex_ > 0)
        line += " (port " + std::to_string(portIndex_) + "/" + std::to_string(portCount_) + ")";
    if (rate_ > 0) {
        line += dot + std::to_string(rate_) + " baud";
        if (rateIndex_ > 0)
            line += " (rate " + std::to_string(rateIndex_) + "/" + std::to_string(rateCount_) + ")";
    }
    if (tick_ > 0 && ticksOf_ > 0)
        line += dot + "waiting " + Seconds(tick_) + " / " + Seconds(ticksOf_) + " s";
    return line;
}

void TStatusLine::Draw() {
    // A stream that is no terminal, or one that does not say its width, gets 80 columns.
    const int columns = plat::TerminalColumns(out_);
    // One column stays free, 79 characters of 80, since a wrapped line could not be rewritten with
    // \r.
    const std::string line = Fit(Compose(), (columns > 0 ? columns : 80) - 1);
    if (shown_ && line == drawn_) return;
    drawn_ = line;
    if (line.empty()) {
        if (shown_) std::fputs("\r\x1b[K", out_);
        shown_ = false;
    } else {
        // Erasing after the text removes the tail of a longer previous line.
        std::fprintf(out_, "\r%s\x1b[K", line.c_str());
        shown_ = true;
    }
    std::fflush(out_);
}

void TStatusLine::Suspend() {
    // shown_ and drawn_ stay as they are, so that Resume can put the same line back.
    if (!terminal_ || !shown_) return;
    std::fputs("\r\x1b[K", out_);
    std::fflush(out_);
}

void TStatusLine::Resume() {
    if (!terminal_ || !shown_) return;
    std::fprintf(out_, "\r%s\x1b[K", drawn_.c_str());
    std::fflush(out_);
}

void TStatusLine::Finish() {
    if (!terminal_) {
        WriteWaiting("");
        return;
    }
    // Suspend erases only while shown_ is set, so the flag is cleared after it. A second call, as
    // from the destructor, then writes nothing.
    Suspend();
    shown_ = false;
}

}  // namespace cli
