/*
 * Wraps one native window around a form model and a memo that fills its client area, and runs it
 * as a modal dialog. The constructor builds the window hidden; Proc ties the handle to the object
 * during creation and passes later messages to Handle. ShowModal disables the owner and runs a
 * nested message loop on modal_, which EndModal clears when WM_CLOSE arrives. The font follows
 * dpi_, so dpi_ has to be set before SetFontForDpi is called.
 */
#include "app/win32/HelpWindow.h"

#include "app/forms/Unit2.h"
#include "app/win32/MemoView.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace w32fe {

namespace {
const char* const HelpClass = "TForm2";
}

HelpWindow::HelpWindow(TForm2& model, HWND owner, Win32FrontEnd& frontEnd)
    : model_(model), owner_(owner), frontEnd_(frontEnd), dpi_(ScreenDpi()),
      font_(CreateFormFont(model, dpi_)) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // The class stays registered for the life of the process, so a second HelpWindow finds it here
    // and skips the registration.
    if (!GetClassInfoExA(instance, HelpClass, &wc)) {
        wc = WNDCLASSEXA{};
        wc.cbSize = sizeof wc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hIcon = LoadProgramIcon(GetSystemMetrics(SM_CXICON));
        wc.hIconSm = LoadProgramIcon(GetSystemMetrics(SM_CXSMICON));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = HelpClass;
        RegisterClassExA(&wc);
    }
    // The form's size is the outer size, frame included, and scales with the resolution; its
    // place is a place on the screen and does not. An owned window stays above its owner.
    hwnd_ = CreateWindowExA(WS_EX_CONTROLPARENT, HelpClass, model.Caption.c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, model.Left, model.Top,
                            Scale(model.Width, dpi_), Scale(model.Height, dpi_), owner, nullptr,
                            instance, this);
    // WM_SIZE can arrive during creation, before memo_ exists. Handle tests memo_ for that reason,
    // and the memo gets its first size by hand below.
    SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    memo_ = std::make_unique<MemoView>(model.Memo1, hwnd_, font_);
    RECT client;
    GetClientRect(hwnd_, &client);
    MoveWindow(memo_->Handle(), 0, 0, client.right, client.bottom, FALSE);
}

HelpWindow::~HelpWindow() {
    memo_.reset();
    // An owned window is destroyed along with its owner, so the handle may already be dead here.
    // The font goes last, once no control can still draw with it.
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    if (font_) DeleteObject(font_);
}

void HelpWindow::ShowModal() {
    // A second call while the window is open would nest another loop on the same flag, so it
    // returns at once.
    if (modal_) return;
    if (!placed_) {
        // First opening: the window at the form's place, the text from its first line.
        placed_ = true;
        // The constructor scaled by the screen's resolution; the monitor the window stands on may
        // differ. Later openings skip this block and keep the place and size the user left.
        dpi_ = WindowDpi(hwnd_);
        SetWindowPos(hwnd_, nullptr, model_.Left, model_.Top, Scale(model_.Width, dpi_),
                     Scale(model_.Height, dpi_), SWP_NOZORDER | SWP_NOACTIVATE);
        SetFontForDpi();
        memo_->ScrollToTop();
    }
    modal_ = true;
    if (owner_) EnableWindow(owner_, FALSE);
    frontEnd_.SetModalWindow(hwnd_);
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    SetFocus(memo_->Handle());
    // Messages go on being served inside this call. It ends when EndModal, reached through
    // WM_CLOSE, clears modal_.
    frontEnd_.RunUntil([this] { return !modal_; });
    frontEnd_.SetModalWindow(nullptr);
}

void HelpWindow::SetFontForDpi() {
    HFONT font = CreateFormFont(model_, dpi_);
    SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (memo_) SendMessageA(memo_->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // The old font is deleted only after the window and the memo have been given the new one, as a
    // control keeps using the handle it was last sent.
    if (font_) DeleteObject(font_);
    font_ = font;
}

void HelpWindow::EndModal() {
    // The owner comes back before this window goes, so the activation returns to it and not
    // to some other program's window.
    if (owner_) EnableWindow(owner_, TRUE);
    ShowWindow(hwnd_, SW_HIDE);
    if (owner_) SetActiveWindow(owner_);
    modal_ = false;
}

LRESULT CALLBACK HelpWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
        auto* self = static_cast<HelpWindow*>(cs->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Messages before WM_NCCREATE and after WM_DESTROY find no object here and get the default
    // handling.
    auto* self = reinterpret_cast<HelpWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcA(hwnd, msg, wp, lp);
    return self->Handle(msg, wp, lp);
}

LRESULT HelpWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SIZE:
            if (memo_) MoveWindow(memo_->Handle(), 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
            return 0;
        case WM_SETFOCUS:
            if (memo_) SetFocus(memo_->Handle());
            return 0;
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wp);
            SetFontForDpi();
            // Windows passes the suggested outer rectangle in lp, already sized for the new
            // resolution, so it is used without scaling.
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            // Closing hides the window; it lives until the program ends.
            EndModal();
            return 0;
        case WM_DESTROY:
            SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
            return 0;
        default: break;
    }
    return DefWindowProcA(hwnd_, msg, wp, lp);
}

}  // namespace w32fe
