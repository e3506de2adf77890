// The models first: the platform layer's names are also <windows.h>'s macros.
#include "app/forms/Unit1.h"

#include "app/win32/MainWindow.h"

#include <commctrl.h>

#include "app/win32/MemoView.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace w32fe {

namespace {

const char* const PanelClass = "TPanel";
const char* const MainClass = "TfmMainform";

enum ControlId : int {
    IdStart = 101,
    IdFindGps,
    IdCancel,
    IdHelp,
    IdAllPorts,
    // Item i has the id 110 + i, so a click from 112 means item 2. Ids from here up to the size of
    // gpsItems_ belong to the radio items, and Command relies on that range.
    IdGpsTypeItem0 = 110,  // the radio items follow in order
};

// The standard procedures that the two subclass procedures below hand their messages on to. One
// variable serves all the speed buttons, since windows of one system class start with the same
// procedure.
WNDPROC buttonProc = nullptr;
WNDPROC groupBoxProc = nullptr;

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

void SetFont(HWND w, HFONT font) { SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE); }

BOOL CALLBACK SetFontOfChild(HWND w, LPARAM font) {
    SetFont(w, reinterpret_cast<HFONT>(font));
    // TRUE keeps EnumChildWindows going to the next child.
    return TRUE;
}

// The toolkit's panel: button face with a raised bevel one pixel wide. It hands its children's
// notifications to the window that holds it.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
            // A radio item's click climbs from the group box to this panel and then to the main
            // window, where Handle reads it. Without this step the controls on a panel would do
            // nothing, because their notifications go to their direct parent.
            return SendMessageA(GetParent(hwnd), msg, wp, lp);
        case WM_CTLCOLORSTATIC: {
            // A read-only memo keeps the window colour, as the toolkit's memo does.
            char cls[8] = {};
            // A class name longer than the buffer is cut to seven characters, which still cannot
            // equal "Edit". Labels have the class "Static" and fall through to the default
            // colours.
            GetClassNameA(reinterpret_cast<HWND>(lp), cls, sizeof cls);
            if (lstrcmpiA(cls, "Edit") == 0) {
                HDC dc = reinterpret_cast<HDC>(wp);
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                SetBkColor(dc, GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
            }
            break;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            // Only the edge is drawn here; the inside was filled by the class brush when the
            // background was erased.
            DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
            EndPaint(hwnd, &ps);
            return 0;
        }
        default: break;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// Speed buttons never take the keyboard focus: a click hands it straight back to where it was.
LRESULT CALLBACK SpeedButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SETFOCUS) {
        // For WM_SETFOCUS, wp is the window that lost the focus. It is null when the focus came
        // from another program; the top-level window then takes it, and its own WM_SETFOCUS
        // chooses a control. The button's standard procedure does not see the message, so it draws
        // no focus rectangle.
        HWND back = reinterpret_cast<HWND>(wp);
        if (!back || !IsWindow(back) || back == hwnd) back = GetAncestor(hwnd, GA_ROOT);
        SetFocus(back);
        return 0;
    }
    return CallWindowProcA(buttonProc, hwnd, msg, wp, lp);
}

// The radio items live in the group box; their clicks go on to the window. The box paints
// only its frame and caption, and its panel clips it out, so the box fills its own inside.
LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) return SendMessageA(GetParent(hwnd), msg, wp, lp);
    if (msg == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_BTNFACE));
        // A nonzero result tells Windows that the background is done, so it is not erased a second
        // time.
        return 1;
    }
    return CallWindowProcA(groupBoxProc, hwnd, msg, wp, lp);
}

HWND MakePanel(HWND parent) {
    return CreateWindowExA(WS_EX_CONTROLPARENT, PanelClass, "",
                           WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                           parent, nullptr, Instance(), nullptr);
}

}  // namespace

// Has to run before a MainWindow is constructed, since creating a window of an unregistered class
// fails.
void RegisterWindowClasses(HINSTANCE instance) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Windows takes a system colour number plus one in place of a brush; the one keeps colour 0
    // apart from "no brush".
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpfnWndProc = PanelProc;
    wc.lpszClassName = PanelClass;
    RegisterClassExA(&wc);

    // The same structure is used again, so the main window's class keeps the cursor and the
    // background brush set for the panel.
    wc.lpfnWndProc = MainWindow::Proc;
    wc.lpszClassName = MainClass;
    wc.hIcon = LoadProgramIcon(GetSystemMetrics(SM_CXICON));
    wc.hIconSm = LoadProgramIcon(GetSystemMetrics(SM_CXSMICON));
    RegisterClassExA(&wc);
}

MainWindow::MainWindow(TfmMainform& model, Win32FrontEnd& frontEnd)
    : model_(model), frontEnd_(frontEnd), dpi_(ScreenDpi()), font_(CreateFormFont(model, dpi_)) {
    // Sizeable, with the client area the form asks for.
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    // AdjustWindowRectEx grows a client rectangle to the outer one and moves its corner below
    // zero. A 400 by 300 client area with borders of 8 and a top of 31 becomes (-8, -31, 408,
    // 308), hence the size by subtraction: 416 by 339.
    RECT outer{0, 0, S(model.ClientWidth), S(model.ClientHeight)};
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    // Passing this lets Proc set hwnd_ on WM_NCCREATE, before CreateWindowExA returns. The default
    // position is provisional, as Show centres the window.
    hwnd_ = CreateWindowExA(exStyle, MainClass, model.Caption.c_str(), style, CW_USEDEFAULT,
                            CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top,
                            nullptr, nullptr, Instance(), this);
    SetFont(hwnd_, font_);
    // Has to come before the labels and radio items are made, because their heights are worked out
    // from textHeight_. The panels follow next, being the parents of all the controls.
    MeasureText();

    panel1_ = MakePanel(hwnd_);
    panel2_ = MakePanel(hwnd_);
    MakeGpsType();
    MakeButton(model.bStart, IdStart);
    MakeButton(model.bFindGps, IdFindGps);
    MakeButton(model.bCancel, IdCancel);
    MakeButton(model.bHelp, IdHelp);
    MakeCheckBox(model.cbAllPorts, IdAllPorts);
    MakeLabel(model.Label4);
    MakeLabel(model.Label1);
    MakeLabel(model.Label3);
    MakeLabel(model.Label2);
    memo_ = std::make_unique<MemoView>(model.Memo1, panel2_, font_);

    RECT client;
    GetClientRect(hwnd_, &client);
    LayOutPanels(client.right, client.bottom);
    // A window that came up on a monitor of another resolution than the system's.
    const int dpi = WindowDpi(hwnd_);
    // No suggested rectangle exists in this case, so DpiChanged works out the window size from the
    // model.
    if (dpi != dpi_) DpiChanged(dpi, nullptr);
}

void MainWindow::MeasureText() {
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, font_);
    TEXTMETRICA tm;
    if (GetTextMetricsA(dc, &tm)) textHeight_ = tm.tmHeight;
    // The font must be taken out of the device context before that is released; a font still
    // selected could not be deleted later.
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
}

// Rebuilds everything that depends on the resolution: the font and text height first, then the
// controls, then the window, and last the panels. SizeLabel and PlaceGpsItems read font_ and
// textHeight_, so both must be new before those calls. The old font lives until the end, while
// controls may still hold it.
void MainWindow::DpiChanged(int dpi, const RECT* suggested) {
    dpi_ = dpi;
    HFONT old = font_;
    font_ = CreateFormFont(model_, dpi_);
    MeasureText();
    SetFont(hwnd_, font_);
    // The enumeration also reaches children of children, so the controls on the panels and the
    // radio items are covered. The tooltip is an owned popup and not a child, so it gets its font
    // separately.
    EnumChildWindows(hwnd_, SetFontOfChild, reinterpret_cast<LPARAM>(font_));
    if (hints_) SetFont(hints_, font_);
    for (const auto& [button, control] : buttons_)
        MoveWindow(button, S(control->Left), S(control->Top), S(control->Width),
                   S(control->Height), TRUE);
    for (const auto& [label, control] : labels_) SizeLabel(label, *control);
    const ui::TRadioGroup& g = model_.cGpsType;
    MoveWindow(gpsType_, S(g.Left), S(g.Top), S(g.Width), S(g.Height), TRUE);
    PlaceGpsItems();
    if (suggested) {
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        RECT outer{0, 0, S(model_.ClientWidth), S(model_.ClientHeight)};
        AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_EXSTYLE)));
        // The suggested rectangle carries a position, but this size worked out from the model does
        // not, so the window stays where it is.
        SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT client;
    GetClientRect(hwnd_, &client);
    // WM_SIZE is sent only when the size really changes, while the top panel's scaled height
    // changes in any case. The panels are therefore laid out here explicitly.
    LayOutPanels(client.right, client.bottom);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    if (old) DeleteObject(old);
}

MainWindow::~MainWindow() {
    // The connections go first, so that a later change in a model cannot call a handler that uses
    // a destroyed window. The font goes last, after the windows that use it.
    connections_.clear();
    memo_.reset();
    if (hints_ && IsWindow(hints_)) DestroyWindow(hints_);
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    if (font_) DeleteObject(font_);
}

HWND MainWindow::MakeButton(ui::TSpeedButton& model, int id) {
    // There is no WS_TABSTOP, so the Tab key passes over the button, in keeping with
    // SpeedButtonProc, which gives the focus back. For a child window the menu argument carries
    // the control id that Command receives.
    HWND b = CreateWindowExA(0, "BUTTON", model.Caption.c_str(),
                             WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, S(model.Left), S(model.Top),
                             S(model.Width), S(model.Height), panel1_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(),
                             nullptr);
    SetFont(b, font_);
    EnableWindow(b, model.Enabled());
    WNDPROC previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SpeedButtonProc)));
    // Kept from the first button only; later buttons would give the same procedure.
    if (!buttonProc) buttonProc = previous;
    if (model.ShowHint && !model.Hint.empty()) MakeHint(b, model);
    buttons_.emplace_back(b, &model);
    // The handler holds a reference to the model, so the model has to outlive this connection,
    // which is kept in connections_ until the destructor clears it.
    connections_.emplace_back(model.Changed.Connect([b, &model] {
        SetWindowTextA(b, model.Caption.c_str());
        EnableWindow(b, model.Enabled());
    }));
    return b;
}

HWND MainWindow::MakeCheckBox(ui::TCheckBox& model, int id) {
    HWND b = CreateWindowExA(0, "BUTTON", model.Caption.c_str(),
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, S(model.Left),
                             S(model.Top), S(model.Width), S(model.Height), panel1_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(),
                             nullptr);
    SetFont(b, font_);
    EnableWindow(b, model.Enabled());
    SendMessageA(b, BM_SETCHECK, model.Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    // Moved with the buttons when the resolution changes.
    buttons_.emplace_back(b, &model);
    connections_.emplace_back(model.Changed.Connect([b, &model] {
        SetWindowTextA(b, model.Caption.c_str());
        EnableWindow(b, model.Enabled());
        // BM_SETCHECK sends no BN_CLICKED, so bringing the box in line with the model does not
        // come back as a click through Command.
        SendMessageA(b, BM_SETCHECK, model.Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    }));
    return b;
}

// One tooltip window serves all the buttons and is created with the first hint. If that fails the
// button simply has no hint.
void MainWindow::MakeHint(HWND tool, const ui::TSpeedButton& model) {
    if (!hints_) {
        hints_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                                 WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                                 Instance(), nullptr);
        if (!hints_) return;
        SetFont(hints_, font_);
    }
    TTTOOLINFOA info{};
    // The size every version of the common controls knows.
    info.cbSize = TTTOOLINFOA_V2_SIZE;
    // TTF_IDISHWND says that uId is the button's handle rather than a number, and TTF_SUBCLASS
    // lets the tooltip watch the button's mouse messages itself, so the message loop need not
    // relay them.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = GetParent(tool);
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = const_cast<char*>(model.Hint.c_str());
    SendMessageA(hints_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
}

HWND MainWindow::MakeLabel(ui::TLabel& model) {
    // Created with no width; SizeLabel sets the real one from the text. Labels are listed apart
    // from the buttons because their size comes from the text and not from the model.
    HWND l = CreateWindowExA(0, "STATIC", model.Caption().c_str(),
                             WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, S(model.Left),
                             S(model.Top), 0, textHeight_, panel1_, nullptr, Instance(), nullptr);
    SetFont(l, font_);
    SizeLabel(l, model);
    labels_.emplace_back(l, &model);
    connections_.emplace_back(model.Changed.Connect([this, l, &model] {
        SetWindowTextA(l, model.Caption().c_str());
        EnableWindow(l, model.Enabled());
        SizeLabel(l, model);
    }));
    return l;
}

void MainWindow::SizeLabel(HWND label, const ui::TLabel& model) {
    // Labels size themselves to their text from a fixed top-left corner.
    SIZE size{0, textHeight_};
    const std::string& text = model.Caption();
    if (!text.empty()) {
        HDC dc = GetDC(label);
        // A fresh device context holds the system font, so the text would be measured wrongly
        // without this.
        HGDIOBJ old = SelectObject(dc, font_);
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(label, dc);
    }
    // An empty caption gives a label of no width but one line of height.
    SetWindowPos(label, nullptr, S(model.Left), S(model.Top), size.cx, std::max<LONG>(size.cy, textHeight_),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // A new text may have the same size as the old one, in which case moving the window alone
    // would not repaint it.
    InvalidateRect(label, nullptr, TRUE);
}

void MainWindow::MakeGpsType() {
    const ui::TRadioGroup& g = model_.cGpsType;
    gpsType_ = CreateWindowExA(WS_EX_CONTROLPARENT, "BUTTON", g.Caption.c_str(),
                               WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | BS_GROUPBOX, S(g.Left),
                               S(g.Top), S(g.Width), S(g.Height), panel1_, nullptr, Instance(),
                               nullptr);
    SetFont(gpsType_, font_);
    WNDPROC previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(gpsType_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GroupBoxProc)));
    if (!groupBoxProc) groupBoxProc = previous;

    // gpsItems_ has a fixed number of places; items in the model beyond it get no button.
    // PlaceGpsItems uses the same count.
    const int count = static_cast<int>(std::min(g.Items.size(), gpsItems_.size()));
    for (int i = 0; i < count; ++i) {
        DWORD style = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON;
        // The first item opens the group and is the Tab stop, so Tab enters the group once and the
        // arrow keys move inside it.
        if (i == 0) style |= WS_GROUP | WS_TABSTOP;
        gpsItems_[static_cast<std::size_t>(i)] = CreateWindowExA(
            0, "BUTTON", g.Items[static_cast<std::size_t>(i)].c_str(), style, 0, 0, 0, 0, gpsType_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdGpsTypeItem0 + i)), Instance(), nullptr);
        SetFont(gpsItems_[static_cast<std::size_t>(i)], font_);
    }
    // The items were created with no size, so they are placed first and then given the model's
    // state.
    PlaceGpsItems();
    SyncGpsType();
    connections_.emplace_back(model_.cGpsType.Changed.Connect([this] { SyncGpsType(); }));
}

void MainWindow::PlaceGpsItems() {
    // The toolkit's radio group lays its items out in one column below the caption, sharing
    // the height evenly, each as wide as the box less its borders.
    const ui::TRadioGroup& g = model_.cGpsType;
    const int count = static_cast<int>(std::min(g.Items.size(), gpsItems_.size()));
    if (count == 0) return;
    // Integer division leaves a remainder, and half of it goes above the first item. With a scaled
    // height of 100, text height 13, S(5) = 5, S(1) = 1 and four items, room is 82, itemHeight 20
    // and topMargin 13 + 1 + 1 = 15. The items start at 15, 35, 55 and 75, and the last ends at
    // 95.
    const int room = S(g.Height) - textHeight_ - S(5);
    const int itemHeight = room / count;
    const int topMargin = textHeight_ + S(1) + (room % count) / 2;
    for (int i = 0; i < count; ++i)
        MoveWindow(gpsItems_[static_cast<std::size_t>(i)], S(8), topMargin + i * itemHeight,
                   S(g.Width) - S(10), itemHeight, TRUE);
}

// Copies the model's state into the controls, at the start and after each Changed. Places without
// a button are skipped, and an index that matches no item, such as -1, leaves all of them
// unchecked.
void MainWindow::SyncGpsType() {
    const bool enabled = model_.cGpsType.Enabled();
    EnableWindow(gpsType_, enabled);
    const int index = model_.cGpsType.ItemIndex();
    for (std::size_t i = 0; i < gpsItems_.size(); ++i) {
        if (!gpsItems_[i]) continue;
        // Disabling the group disables its items, as the toolkit's radio group does.
        EnableWindow(gpsItems_[i], enabled);
        const WPARAM state = static_cast<int>(i) == index ? BST_CHECKED : BST_UNCHECKED;
        // An item the user just clicked has already checked itself, so it is not sent the same
        // state again.
        if (SendMessageA(gpsItems_[i], BM_GETCHECK, 0, 0) != static_cast<LRESULT>(state))
            SendMessageA(gpsItems_[i], BM_SETCHECK, state, 0);
    }
}

void MainWindow::LayOutPanels(int width, int height) {
    // Panel1 keeps its height at the top, Panel2 takes the rest, the memo fills Panel2.
    const int top = S(model_.Panel1.Height);
    // A client area lower than the top panel, as when the window is minimized, would give a
    // negative height: 120 less 150 becomes 0 and not -30.
    const int rest = std::max(0, height - top);
    MoveWindow(panel1_, 0, 0, width, top, TRUE);
    MoveWindow(panel2_, 0, top, width, rest, TRUE);
    if (memo_) MoveWindow(memo_->Handle(), 0, 0, width, rest, TRUE);
}

void MainWindow::Show(int showCommand) {
    // The whole window, frame included, sits in the middle of the screen's work area.
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    RECT r;
    GetWindowRect(hwnd_, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // On a work area from 0 to 1920 a window 600 wide gets its left edge at (1920 - 600) / 2 =
    // 660. Adding area.left and area.top allows for a taskbar at the left or the top.
    SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd_, showCommand);
    // As in a dialog, focus rectangles show once the keyboard is used, not after a click.
    SendMessageA(hwnd_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    UpdateWindow(hwnd_);
}

void MainWindow::Command(int id) {
    switch (id) {
        case IdStart: model_.bStart.Click(); break;
        case IdFindGps: model_.bFindGps.Click(); break;
        case IdCancel: model_.bCancel.Click(); break;
        case IdHelp: model_.bHelp.Click(); break;
        case IdAllPorts:
            // The box has already switched itself when its click arrives, so its state is read and
            // passed to the model, not toggled again. It is looked up in panel1_, its direct
            // parent.
            model_.cbAllPorts.SetChecked(SendMessageA(GetDlgItem(panel1_, IdAllPorts), BM_GETCHECK,
                                                      0, 0) == BST_CHECKED);
            break;
        default:
            if (id >= IdGpsTypeItem0 && id < IdGpsTypeItem0 + static_cast<int>(gpsItems_.size())) {
                const int i = id - IdGpsTypeItem0;
                // The item must really be checked at this point; a notification from an unchecked
                // one leaves the model's choice alone.
                if (SendMessageA(gpsItems_[static_cast<std::size_t>(i)], BM_GETCHECK, 0, 0) ==
                    BST_CHECKED)
                    model_.cGpsType.SetItemIndex(i);
            }
            break;
    }
}

LRESULT CALLBACK MainWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
        auto* self = static_cast<MainWindow*>(cs->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Messages that arrive before WM_NCCREATE, and those after WM_DESTROY has cleared the pointer,
    // are left to Windows. WM_NCCREATE itself goes on to Handle and from there to DefWindowProcA,
    // whose result lets the creation continue.
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcA(hwnd, msg, wp, lp);
    return self->Handle(msg, wp, lp);
}

LRESULT MainWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND:
            // The high word tells the kind of notification and the low word the control's id; only
            // clicks count.
            if (HIWORD(wp) == BN_CLICKED) Command(LOWORD(wp));
            return 0;
        case WM_SIZE:
            // WM_SIZE can arrive while the window is still being created and has no panels. The
            // constructor lays them out once they exist.
            if (panel1_) LayOutPanels(LOWORD(lp), HIWORD(lp));
            return 0;
        case WM_DPICHANGED:
            DpiChanged(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
            return 0;
        case WM_ACTIVATE:
            // The control that had the focus gets it back when the window is active again.
            if (LOWORD(wp) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
            }
            // The default handling still has to run: on activation it gives the window the focus,
            // which leads to WM_SETFOCUS below.
            break;
        case WM_SETFOCUS: {
            // The control that had the focus, else the chosen GPS type; with none chosen the
            // window keeps the focus itself, so no item looks picked before the user picks one.
            HWND to = lastFocus_;
            // The remembered control may have been disabled or hidden in the meantime, and such a
            // window cannot usefully hold the keyboard focus.
            if (!to || !IsWindow(to) || !IsWindowEnabled(to) || !IsWindowVisible(to)) {
                to = nullptr;
                const int index = model_.cGpsType.ItemIndex();
                if (index >= 0 && index < static_cast<int>(gpsItems_.size()) &&
                    IsWindowEnabled(gpsItems_[static_cast<std::size_t>(index)]))
                    to = gpsItems_[static_cast<std::size_t>(index)];
            }
            if (to) SetFocus(to);
            return 0;
        }
        case WM_RUNHANDOVERS:
            frontEnd_.RunPostedHandOvers();
            return 0;
        case WM_CLOSE:
            // A running command sees the flag at its next test and winds down; the loop ends
            // once it has returned.
            model_.FormClose(&model_);
            closeRequested_ = true;
            ShowWindow(hwnd_, SW_HIDE);
            // DefWindowProcA would destroy the window on WM_CLOSE. Returning here only hides it,
            // so the handles stay valid for a command that is still running, and the destructor
            // destroys them.
            return 0;
        case WM_DESTROY:
            SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
            return 0;
        default: break;
    }
    return DefWindowProcA(hwnd_, msg, wp, lp);
}

}  // namespace w32fe
