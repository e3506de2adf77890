#include "app/win32/Win32FrontEnd.h"

#include "ui/Controls.h"

namespace w32fe {

Win32FrontEnd::Win32FrontEnd() : wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

Win32FrontEnd::~Win32FrontEnd() {
    if (wake_) CloseHandle(wake_);
}

void Win32FrontEnd::ProcessEvents() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Tab and the arrow keys move between the controls of the window the key went to.
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && IsDialogMessageA(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void Win32FrontEnd::Wait(DWORD ms) {
    // Input already queued counts too, so a message that came between the last look at the
    // queue and this call is not slept over.
    MsgWaitForMultipleObjectsEx(wake_ ? 1 : 0, &wake_, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

void Win32FrontEnd::WaitEvents(std::uint32_t ms) {
    if (ms > 0) Wait(ms);
}

void Win32FrontEnd::WakeLoop() {
    if (wake_) SetEvent(wake_);
}

bool Win32FrontEnd::PostHandOverRun() {
    // The main window answers WM_RUNHANDOVERS with RunPostedHandOvers.
    HWND main = main_.load();
    return main && PostMessageA(main, WM_RUNHANDOVERS, 0, 0);
}

void Win32FrontEnd::RunUntil(const std::function<bool()>& done) {
    while (!done()) {
        ui::Application().RunHandOvers();
        ProcessEvents();
        if (done()) break;
        Wait(INFINITE);
    }
}

void Win32FrontEnd::ShowMessage(const std::string& text, const std::string& caption,
                                ui::MsgIcon icon) {
    UINT flags = MB_OK;
    switch (icon) {
        case ui::MsgIcon::None: break;
        case ui::MsgIcon::Information: flags |= MB_ICONINFORMATION; break;
        case ui::MsgIcon::Warning: flags |= MB_ICONWARNING; break;
        case ui::MsgIcon::Error: flags |= MB_ICONERROR; break;
    }
    const std::string title = ui::MessageCaption(caption);
    HWND owner = modal_ ? modal_ : main_.load();
    if (owner && !IsWindowVisible(owner)) owner = nullptr;
    MessageBoxA(owner, text.c_str(), title.c_str(), flags);
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : DesignDpi;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : DesignDpi;
}

int WindowDpi(HWND window) {
    // GetDpiForWindow is looked up, not linked, so the program still starts on Windows 7.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow && window) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi > 0) return static_cast<int>(dpi);
    }
    return ScreenDpi();
}

HICON LoadProgramIcon(int size) {
    HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(QuorvaneIconId),
                             IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED);
    return icon ? static_cast<HICON>(icon) : LoadIcon(nullptr, IDI_APPLICATION);
}

HFONT CreateFormFont(const ui::TForm& form, int dpi) {
    if (dpi <= 0) dpi = ScreenDpi();
    // A negative height asks for the character height, which is what a point size means.
    return CreateFontA(-MulDiv(form.FontSize, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, form.FontName.c_str());
}

}  // namespace w32fe
