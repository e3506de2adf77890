// Helpers of the serial component's tests: a front end that records message boxes, a pump
// for the UI thread, pseudo-terminals named through a private Wine prefix, and process
// figures (threads, CPU time).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/Application.h"

class TCustomCommPort;

namespace cptest {

// Clears every handler slot, then closes: handlers of a test capture its locals, which are
// gone by the time the fixture closes the port.
void CloseWithoutHandlers(TCustomCommPort& port);

class RecordingFrontEnd : public ui::FrontEnd {
public:
    void ShowMessage(const std::string& text, const std::string&, ui::MsgIcon) override {
        messages.push_back(text);
    }
    std::vector<std::string> messages;
};

// Runs hand-overs on this (the UI) thread until `done` holds or `ms` pass; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int ms);
// Runs hand-overs for `ms` milliseconds.
void Pump(int ms);

// A pseudo-terminal whose slave end is in raw mode. The test holds the master.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slave_; }
    void Write(const std::string& bytes);
    // Reads until `count` bytes came or `ms` passed.
    std::string Read(std::size_t count, int ms);
    void CloseMaster();

private:
    int master_ = -1;
    std::string slave_;
};

// A private Wine prefix whose dosdevices name only what the test links; WINEPREFIX points at
// it while it lives.
class WinePrefix {
public:
    WinePrefix();
    ~WinePrefix();
    void Link(int n, const std::string& target);

private:
    std::string dir_;
    std::string saved_;
    bool hadSaved_ = false;
};

// The settings a terminal holds, as its master end sees them.
struct PtyLine {
    bool valid = false;
    unsigned baud = 0;
    int dataBits = 0;
    char parity = '?';
    int stopBits = 0;
    bool raw = false;  // no canonical input, no echo, no output processing
};
PtyLine ReadPtyLine(int fd);
void MakeRaw(int fd);

int ThreadCount();
// The thread count once it is `expected`, or what it still is after two seconds: a joined
// thread leaves /proc/self/task a moment after the join returns.
int ThreadCountOnce(int expected);
// The thread count once it no longer changes (threads joined just before have left).
int SettledThreadCount();
// Waits (without pumping) until a worker has queued a hand-over for the UI thread.
bool HandOverQueued(int ms = 2000);
double CpuSeconds();  // user + system time of the process
double MsSince(double startMs);
double NowMs();

}  // namespace cptest
