// The window's four status lines on standard error. On a terminal they become one line that
// rewrites itself ("COM3 (port 1/2) · 4800 baud (rate 1/6) · waiting 1.2 / 3.0 s"); anywhere
// else every change is a line of its own, which a log or a pipe reader can follow.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

class StatusLine {
public:
    StatusLine(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
    ~StatusLine() { Finish(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool Terminal() const { return terminal_; }

    // A status label changed: `label` is 1..4 for Label1..Label4.
    void LabelChanged(int label, const std::string& caption);
    // A report line was written; its heading tells which search runs.
    void ReportLine(const std::string& line);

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
    std::FILE* out_;
    bool terminal_;
    std::string captions_[5];
    int ratesPerPort_ = 6;
    int rateIndex_ = 0;
    std::string lastPort_, lastRate_;
    std::string drawn_;  // the line last drawn
    bool shown_ = false;
};

}  // namespace cli
