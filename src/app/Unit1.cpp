#include "app/Unit1.h"

#include "app/Unit2.h"
#include "gps/gargps.h"
#include "gps/maggps.h"
#include "platform/Platform.h"
#include "ui/Application.h"
#include "util/GpsStrings.h"

TPortEntry PortList[MaxComPort + 1];
bool CancelRequested = false;
TfmMainform* fmMainform = nullptr;
const char* const SeparatorLine = "-----------------------------------";

std::string ComDeviceName(int n) { return "\\\\.\\COM" + std::to_string(n); }
std::string ComPortName(int n) { return "COM" + std::to_string(n); }

// ---- port probe -----------------------------------------------------------------------------

const char* PortStatusText(std::int32_t status) {
    switch (status) {
        case psOK: return "OK";
        case psInUse: return "In Use";
        case psGeneralFailure: return "General Failure";
        case psSharingViolation: return "Sharing Violation";
        default: return "???";
    }
}

void ScanComPorts() {
    for (int n = 1; n <= MaxComPort; ++n) {
        PortList[n] = {0, psNone};
        plat::HANDLE h = plat::CreateFile(ComDeviceName(n), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                          0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
        if (h != plat::INVALID_HANDLE_VALUE) {
            PortList[n] = {1, psOK};
            plat::CloseHandle(h);
            continue;
        }
        switch (plat::GetLastError()) {
            case plat::ERROR_ACCESS_DENIED: PortList[n] = {1, psInUse}; break;
            case plat::ERROR_GEN_FAILURE: PortList[n] = {1, psGeneralFailure}; break;
            case plat::ERROR_SHARING_VIOLATION: PortList[n] = {1, psSharingViolation}; break;
            default: break;
        }
    }
}

void ReportComPorts(ui::TMemo& memo) {
    for (int n = 1; n <= MaxComPort; ++n) {
        if (PortList[n].Exists == 1)
            memo.Lines.Add(ComPortName(n) + "  " + PortStatusText(PortList[n].Status));
    }
}

// ---- the window -----------------------------------------------------------------------------

namespace {

void Place(ui::TControl& c, const char* name, int left, int top, int width, int height) {
    c.Name = name;
    c.Left = left;
    c.Top = top;
    c.Width = width;
    c.Height = height;
}

}  // namespace

TfmMainform::TfmMainform(ui::TComponent* owner) : ui::TForm(owner) {
    Name = "fmMainform";
    Caption = "Quorvane - Version 1.11";
    ClientWidth = 514;
    ClientHeight = 493;
    Position = ui::TPosition::ScreenCenter;
    AutoScroll = false;

    Place(Panel1, "Panel1", 0, 0, 514, 168);
    Panel1.Align = ui::TAlign::Top;
    Place(cGpsType, "cGpsType", 15, 10, 185, 78);
    cGpsType.Caption = " GPS Type ";
    cGpsType.Items = {"Garmin", "Magellan", "Other"};
    Place(bStart, "bStart", 228, 21, 136, 25);
    bStart.Caption = "Show Com Ports";
    bStart.Hint = "Checks the Communication ports on the PC and reports their status";
    bStart.ShowHint = true;
    Place(bFindGps, "bFindGps", 228, 52, 135, 25);
    bFindGps.Caption = "Find GPS";
    Place(bCancel, "bCancel", 15, 96, 45, 25);
    bCancel.Caption = "Cancel";
    Place(bHelp, "bHelp", 15, 127, 45, 25);
    bHelp.Caption = "Help";
    // Labels size themselves to their text; only their places are fixed.
    Place(Label4, "Label4", 98, 98, 0, 13);
    Place(Label1, "Label1", 98, 119, 0, 13);
    Place(Label3, "Label3", 239, 120, 0, 13);
    Place(Label2, "Label2", 99, 140, 0, 13);
    // The texts the labels carry in the form description never show: FormCreate empties them.
    Label4.SetCaption("Label4");
    Label1.SetCaption("Label1");
    Label3.SetCaption("Label3");
    Label2.SetCaption("Label2");
    Place(Panel2, "Panel2", 0, 168, 514, 493 - 168);
    Panel2.Align = ui::TAlign::Client;
    Place(Memo1, "Memo1", 0, 0, 514, 493 - 168);
    Memo1.ScrollBars = ui::TScrollStyle::Vertical;
    Memo1.WordWrap = true;

    bStart.OnClick = [this](ui::TObject* s) { bStartClick(s); };
    bFindGps.OnClick = [this](ui::TObject* s) { bFindGpsClick(s); };
    bCancel.OnClick = [this](ui::TObject* s) { bCancelClick(s); };
    bHelp.OnClick = [this](ui::TObject* s) { bHelpClick(s); };

    cp1 = new TCommPort(this);
    cp1->Name = "cp1";
    cp1->SetBaudRate(br4800);
    cp1->SetComNumber(cnCOM1);
    cp1->OnDataAvail = [this](ui::TObject* s, std::int32_t count) { cp1DataAvail(s, count); };
    // The protocol units talk through the window's port.
    SetMagellanPort(cp1);
    SetGarminPort(cp1);

    FormCreate(this);
}

TfmMainform::~TfmMainform() {
    FormDestroy(this);
    SetMagellanPort(nullptr);
    SetGarminPort(nullptr);
    // The port goes first: closing it may still run its handlers, which use this window.
    delete cp1;
    cp1 = nullptr;
}

void TfmMainform::FormCreate(ui::TObject*) {
    Label1.SetCaption("");
    Label2.SetCaption("");
    Label3.SetCaption("");
    Label4.SetCaption("");
    CancelRequested = false;
}

void TfmMainform::FormClose(ui::TObject*) {
    CancelRequested = true;
    cp1->Close();
}

void TfmMainform::FormDestroy(ui::TObject*) {}

void TfmMainform::bStartClick(ui::TObject*) {
    CancelRequested = false;
    bStart.SetEnabled(false);
    Memo1.Lines.Clear();
    if (!plat::SetCurrentDirectory(ProgramFolder())) {
        // The command ends here, but the button comes back: a window whose only listing
        // command stays disabled would be stuck.
        ui::Application().MessageBox("I/O error " + std::to_string(plat::GetLastError()),
                                     "", ui::MsgIcon::Error);
        bStart.SetEnabled(true);
        return;
    }
    ScanComPorts();
    ReportComPorts(Memo1);
    bStart.SetEnabled(true);
}

void TfmMainform::bCancelClick(ui::TObject*) { CancelRequested = true; }

void TfmMainform::bHelpClick(ui::TObject*) {
    if (Form2) Form2->ShowModal();
}

void TfmMainform::bFindGpsClick(ui::TObject*) {
    if (cGpsType.ItemIndex() < 0) ui::Application().MessageBox("Select a GPS Type");
    CancelRequested = false;
    receiverReported_ = false;
    commandRunning_ = true;
    bStart.SetEnabled(false);
    bFindGps.SetEnabled(false);
    cGpsType.SetEnabled(false);
    bHelp.SetEnabled(false);
    Label1.SetCaption("");
    Label2.SetCaption("");
    Label3.SetCaption("");
    Label4.SetCaption("");
    Memo1.Lines.Clear();

    switch (cGpsType.ItemIndex()) {
        case 0: RunGarminChain(); break;
        case 1: RunMagellanChain(); break;
        case 2: FindNmeaGps(); break;
        default: break;
    }

    Label1.SetCaption("");
    Label2.SetCaption("");
    Label3.SetCaption("");
    Label4.SetCaption("");
    bFindGps.SetEnabled(true);
    bStart.SetEnabled(true);
    cGpsType.SetEnabled(true);
    bHelp.SetEnabled(true);
    commandRunning_ = false;
}

void TfmMainform::RunMagellanChain() {
    // All three run whatever each found; only a cancel cuts the chain short.
    FindMagellanUsb();
    FindMagellanSerial();
    FindNmeaGps();
}

void TfmMainform::RunGarminChain() {
    if (FindGarminUsb()) return;
    if (FindGarminSerial()) return;
    FindNmeaGps();
}

// ---- program start and end ------------------------------------------------------------------

void CreateForms() {
    fmMainform = new TfmMainform(nullptr);
    Form2 = new TForm2(nullptr);
}

void DestroyForms() {
    delete Form2;
    Form2 = nullptr;
    delete fmMainform;
    fmMainform = nullptr;
}
