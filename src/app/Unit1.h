// The main window: the user's choice of GPS type, the commands, four status lines and the
// report. Its searches run in a search context; the window renders the context's events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/PortWatcher.h"
#include "app/SearchContext.h"
#include "commport/CommPort.h"
#include "ui/Controls.h"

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
    // A watch's search of a port that has just appeared: the searches of the type that use a
    // serial port, on COMn alone, run as a command of the window (buttons off meanwhile). The
    // report is not cleared, so the watch's own lines stay. True when a receiver was found.
    bool SearchNewPort(int n, TGpsKind kind);
    // The quick search: every usable port at once, each running the kind's own exchange, then
    // listening for NMEA with rates dropped as soon as what is heard rules them out. Reports
    // the first receiver found (every one with `all`) with the same found block as the walk.
    // True when a receiver was found.
    bool QuickFind(TGpsKind kind, bool all);
    // The same for a Garmin USB receiver that has just appeared: the Garmin USB search alone.
    bool SearchNewGarminUsb();
    void bHelpClick(ui::TObject* sender);
    void cp1DataAvail(ui::TObject* sender, std::int32_t count);

    // The context the window's searches run in; it talks through cp1.
    std::unique_ptr<TSearchContext> Search;

    // The searches of "Find GPS", run in the window's context.
    void FindNmeaGps() { Search->FindNmeaGps(); }
    bool FindMagellanSerial() { return Search->FindMagellanSerial(); }
    void FindMagellanUsb() { Search->FindMagellanUsb(); }
    bool FindGarminUsb() { return Search->FindGarminUsb(); }
    bool FindGarminSerial() { return Search->FindGarminSerial(); }

    // Turns an event of the window's context into report lines, status lines and message
    // boxes, exactly as the window has always shown them.
    void RenderEvent(const TSearchEvent& event);

    // True while "Find GPS" runs; front ends use it to let a close wait for the command.
    bool CommandRunning() const { return commandRunning_; }
    // True when the last "Find GPS" reported a receiver (the CLI's exit status).
    bool ReceiverReported() const { return receiverReported_; }

    // The window's watch: while no command runs, each port that appears or goes adds one
    // line to the report. Started by the windowed program only; a system that cannot watch
    // its ports just shows none. Stopped before the windows go.
    void WatchPorts();
    void StopWatchingPorts();

private:
    void WriteSerialFind(const ev::ReceiverFound& found);
    void WriteConfigurationAdvice(const std::string& port, const std::string& rate);
    // Around a search command: the buttons off and the status lines empty, and back.
    void BeginSearchCommand();
    void EndSearchCommand();
    void PortChanged(const plat::PortChange& change);
    // After a find: a hint for each port it skipped as In Use whose holder is known to take
    // GPS receivers' ports.
    void TellHeldPorts();
    bool commandRunning_ = false;
    bool receiverReported_ = false;
    TPortChangeLines changeLines_;
    TVanishingPorts vanishing_;
    std::unique_ptr<TPortWatcher> watcher_;
};

extern TfmMainform* fmMainform;

// Program start and end: create the main window (FormCreate runs) and the hidden help window;
// destroy both.
void CreateForms();
void DestroyForms();
