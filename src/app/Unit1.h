// The main window: the user's choice of GPS type, the commands, four status lines and the
// report, with the port probe and the searches that live in the window's unit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "commport/CommPort.h"
#include "ui/Controls.h"

enum TPortStatus : std::int32_t {
    psNone = 0,
    psOK = 1,
    psInUse = 2,
    psGeneralFailure = 3,
    psSharingViolation = 4
};

struct TPortEntry {
    std::int32_t Exists;
    std::int32_t Status;
};

constexpr int MaxComPort = 255;     // the probe looks at COM1..COM255
constexpr int MaxSearchPort = 40;   // the searches at COM1..COM40

// Entry n describes COMn; entry 0 is unused.
extern TPortEntry PortList[MaxComPort + 1];
extern bool CancelRequested;

// The framing line of a finding in the report: 35 hyphens.
extern const char* const SeparatorLine;

// Listener state of the NMEA search.
extern std::string RxText;
extern std::int32_t SentenceCount;
extern bool NmeaFound;

// The NMEA listener's rule, one received byte at a time: appends to RxText and sets
// NmeaFound once "$GP" and more than two "$G" pairs were heard.
void NmeaHandleByte(unsigned char byte);
void ClearNmeaListener();
// The report lines that echo heard text: from its first "$GP", at most 5000 characters,
// split at carriage returns.
std::vector<std::string> NmeaEchoLines(const std::string& heard);

void ScanComPorts();
void ReportComPorts(ui::TMemo& memo);
// The report's name for a probe status.
const char* PortStatusText(std::int32_t status);
// "\\.\COMn", the device name of a port.
std::string ComDeviceName(int n);
// "COMn", the name of a port in status lines and the report.
std::string ComPortName(int n);

// A baud rate as the serial searches try it: the text of the labels and the report, and the
// component's value.
struct TSearchRate {
    const char* text;
    cpTBaudRate value;
};

// What one serial search adds to the road the three share (TfmMainform::WalkSerialPorts).
struct TSerialSearch {
    std::span<const TSearchRate> rates;  // in the order tried
    bool blankLinePerPort;               // an empty report line before each usable port
    std::function<void()> beforeRate;    // first thing for each rate; may be empty
    // Runs with the port open (twice over) and writes the report lines of this try.
    std::function<void(const std::string& port, const TSearchRate& rate)> tryRate;
    // Asked once the port is closed again: closing it runs hand-overs, which may complete a
    // find.
    std::function<bool()> found;
};

// Searches that are plain routines of this unit; they reach the window through fmMainform.
void FindMagellanUsb();
std::string DriveRoot(const std::string& text);
bool FindGarminUsb();
bool FindGarminSerial();

class TfmMainform : public ui::TForm {
public:
    explicit TfmMainform(ui::TComponent* owner = nullptr);
    ~TfmMainform() override;

    ui::TPanel Panel1;
    ui::TRadioGroup cGpsType;
    ui::TSpeedButton bStart;
    ui::TSpeedButton bFindGps;
    ui::TSpeedButton bCancel;
    ui::TSpeedButton bHelp;
    ui::TLabel Label4;
    ui::TLabel Label1;
    ui::TLabel Label3;
    ui::TLabel Label2;
    ui::TPanel Panel2;
    ui::TMemo Memo1;
    TCommPort* cp1;

    void FormCreate(ui::TObject* sender);
    void FormClose(ui::TObject* sender);
    void FormDestroy(ui::TObject* sender);
    void bStartClick(ui::TObject* sender);
    void bCancelClick(ui::TObject* sender);
    void bFindGpsClick(ui::TObject* sender);
    void bHelpClick(ui::TObject* sender);
    void cp1DataAvail(ui::TObject* sender, std::int32_t count);

    // The road of the serial searches, from the port probe to the "Cancelled" line: every
    // usable port among COM1..COM40 at each rate, opened, purged, closed and opened again,
    // tried, then purged and closed; it stops at a find or a cancel. Returns search.found().
    bool WalkSerialPorts(const TSerialSearch& search);

    void FindNmeaGps();
    bool FindMagellanSerial();
    // The block a Magellan or Garmin serial search writes on a find: the receiver's answer,
    // "<kind> GPS found on Com Port : ...", the configuration advice, framed by hyphen lines.
    void WriteSerialFind(const std::string& answer, const std::string& kind,
                         const std::string& port, const std::string& rate);
    // The six lines that tell the user which serial settings to enter in Tessarine.
    void WriteConfigurationAdvice(const std::string& port, const std::string& rate);

    // True while "Find GPS" runs; front ends use it to let a close wait for the command.
    bool CommandRunning() const { return commandRunning_; }
    // True when the last "Find GPS" reported a receiver (the CLI's exit status).
    bool ReceiverReported() const { return receiverReported_; }
    void NoteReceiverReported() { receiverReported_ = true; }

private:
    void WriteNmeaFind(const std::string& port, const std::string& rate);
    void RunMagellanChain();
    void RunGarminChain();
    bool commandRunning_ = false;
    bool receiverReported_ = false;
};

extern TfmMainform* fmMainform;

// Program start and end: create the main window (FormCreate runs) and the hidden help window;
// destroy both.
void CreateForms();
void DestroyForms();
