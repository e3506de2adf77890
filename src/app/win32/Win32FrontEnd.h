// The Win32 front end of the toolkit layer: the UI thread's loop waits in
// MsgWaitForMultipleObjectsEx on the window messages and on an event that a worker's hand-over
// sets, and MessageBoxA is the message box.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "ui/WindowFrontEnd.h"

namespace ui {
class TForm;
}

namespace w32fe {

// Posted to the main window when hand-overs wait: it reaches them through the loops the
// system runs itself (a message box's), which never look at our event.
constexpr UINT WM_RUNHANDOVERS = WM_APP + 1;

class Win32FrontEnd : public ui::WindowFrontEnd {
public:
    // Create on the UI thread.
    Win32FrontEnd();
    ~Win32FrontEnd() override;
    Win32FrontEnd(const Win32FrontEnd&) = delete;
    Win32FrontEnd& operator=(const Win32FrontEnd&) = delete;

    void ProcessEvents() override;
    bool HasEventSource() const override { return true; }
    void WaitEvents(std::uint32_t ms) override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     ui::MsgIcon icon) override;

    // The window that message boxes belong to and hand-over messages go to.
    void SetMainWindow(HWND window) { main_ = window; }
    // The window that owns message boxes while a modal form is up.
    void SetModalWindow(HWND window) { modal_ = window; }

    // The UI thread's loop: hand-overs, window messages, then a wait for either; returns once
    // `done()` holds.
    void RunUntil(const std::function<bool()>& done);

protected:
    void WakeLoop() override;
    bool CanPostHandOverRun() const override { return main_.load() != nullptr; }
    bool PostHandOverRun() override;

private:
    void Wait(DWORD ms);
    HANDLE wake_;
    std::atomic<HWND> main_{nullptr};
    HWND modal_ = nullptr;
};

// The form's font: its face at its point size for a resolution in dots per inch (0: the
// screen's).
HFONT CreateFormFont(const ui::TForm& form, int dpi = 0);

// The forms are laid out for 96 DPI: at that resolution a place is the form's pixels exactly,
// at any other it scales with the resolution (the program is DPI-aware through its manifest).
constexpr int DesignDpi = 96;
inline int Scale(int value, int dpi) { return MulDiv(value, dpi, DesignDpi); }
// The resolution the system draws a window at: its monitor's (Windows 10 1607 and later), else
// the screen's.
int WindowDpi(HWND window);
// The system's own resolution (the primary monitor's for a DPI-aware program).
int ScreenDpi();

// The program's icon (resource 1 of the .exe, packaging/windows/quorvane.rc.in) at a size in
// pixels; the system's application icon where the program carries none (the test programs).
constexpr int QuorvaneIconId = 1;
HICON LoadProgramIcon(int size);

}  // namespace w32fe
