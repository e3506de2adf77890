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

// The form's font: its face at its point size for the screen's resolution.
HFONT CreateFormFont(const ui::TForm& form);

}  // namespace w32fe
