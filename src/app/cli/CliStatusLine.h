// The window's four status lines on standard error. On a terminal they become one line that
// rewrites itself ("COM3 (port 1/2) · 4800 baud (rate 1/6) · waiting 1.2 / 3.0 s"); anywhere
// else every change is a line of its own, which a log or a pipe reader can follow (the wait
// counter with its unit: "Waiting for input ... 12 (1.2 s of 3.0 s)").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/search/SearchEvents.h"

namespace cli {

class TStatusLine {
public:
    TStatusLine(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
    ~TStatusLine() { Finish(); }
    TStatusLine(const TStatusLine&) = delete;
    TStatusLine& operator=(const TStatusLine&) = delete;

    bool Terminal() const { return terminal_; }

    // A status label changed: `label` is 1..4 for Label1..Label4. Off a terminal every
    // caption is a line of its own; on one, the phase (Label4) is shown while no port is
    // searched, and an emptied label ends what it showed.
    void LabelChanged(int label, const std::string& caption);
    // Where the search stands (port, rate, listening), from the search's own events.
    void SearchEvent(const TSearchEvent& event);

    // Around any other output to the terminal: the rewriting line is taken away, then put
    // back, so it never splits another line.
    void Suspend();
    void Resume();

    // The command is over: the rewriting line goes away.
    void Finish();

    // The one line shown on a terminal for the current captions ("" when there is nothing).
    std::string Compose() const;

private:
    void Draw();
    // Off a terminal: the wait counter's caption held back, written with `unit` after it.
    void WriteWaiting(const std::string& unit);
    std::string waiting_;
    std::FILE* out_;
    bool terminal_;
    std::string phase_;  // Label4's caption
    int port_ = 0, portIndex_ = 0, portCount_ = 0;
    std::uint32_t rate_ = 0;
    int rateIndex_ = 0, rateCount_ = 0;
    int tick_ = 0, ticksOf_ = 0;
    std::string drawn_;  // the line last drawn
    bool shown_ = false;
};

}  // namespace cli
