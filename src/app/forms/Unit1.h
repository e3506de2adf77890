// The main window: the user's choice of GPS type, the commands, four status lines and the
// report. Its buttons call the program's commands; the window shows the report those
// commands' events make, in its memo, its status lines and message boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/commands/Commands.h"
#include "app/system/PortWatcher.h"
#include "app/commands/Report.h"
#include "app/search/SearchContext.h"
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
    // "All ports at once": "Find GPS" runs the quick search. Off at start.
    ui::TCheckBox cbAllPorts;
    ui::TSpeedButton bCancel;
    ui::TSpeedButton bHelp;
    ui::TLabel Label4;
    ui::TLabel Label1;
    ui::TLabel Label3;
    ui::TLabel Label2;
    ui::TPanel Panel2;
    ui::TMemo Memo1;
    // The report the window shows of its commands' events, and the commands the buttons
    // call; the report outlives the commands, whose port may still tell something as it
    // closes.
    TReport Report;
    TGpsCommands Commands;
    // The commands' port and search context.
    TCommPort* cp1;
    TSearchContext* Search;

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
    // "Find GPS" as every port at once, as with "All ports at once" ticked; with `all`, every
    // receiver rather than the first. True when a receiver was found.
    bool QuickFind(TGpsKind kind, bool all);
    // The same for a Garmin USB receiver that has just appeared: the Garmin USB search alone.
    bool SearchNewGarminUsb();
    void bHelpClick(ui::TObject* sender);
    void cp1DataAvail(ui::TObject* sender, std::int32_t count);

    // The searches of "Find GPS", run in the window's context.
    void FindNmeaGps() { Search->FindNmeaGps(); }
    bool FindMagellanSerial() { return Search->FindMagellanSerial(); }
    void FindMagellanUsb() { Search->FindMagellanUsb(); }
    bool FindGarminUsb() { return Search->FindGarminUsb(); }
    bool FindGarminSerial() { return Search->FindGarminSerial(); }

    // True while a command runs; front ends use it to let a close wait for the command.
    bool CommandRunning() const { return Commands.Running(); }
    // True when the last "Find GPS" reported a receiver.
    bool ReceiverReported() const { return Commands.ReceiverReported(); }

    // The window's watch: while no command runs, each port that appears or goes adds one
    // line to the report. Started by the windowed program only; a system that cannot watch
    // its ports just shows none. Stopped before the windows go.
    void WatchPorts();
    void StopWatchingPorts();

private:
    // Around a search command: the buttons off, and back.
    void BeginSearchCommand();
    void EndSearchCommand();
    void PortChanged(const plat::PortChange& change);
    TPortChangeLines changeLines_;
    TVanishingPorts vanishing_;
    std::unique_ptr<TPortWatcher> watcher_;
};

extern TfmMainform* fmMainform;

// Program start and end: create the main window (FormCreate runs) and the hidden help window;
// destroy both.
void CreateForms();
void DestroyForms();
