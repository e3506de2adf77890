// The Win32 front end of the toolkit layer: the UI thread's loop waits in
// MsgWaitForMultipleObjectsEx on the window messages and on an event that a worker's hand-over
// sets, MessageBoxA is the message box, and forms registered here are shown modally.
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
#include <map>
#include <string>

#include "ui/Application.h"

namespace ui {
class TForm;
}

namespace w32fe {

// Posted to the main window when hand-overs wait: it reaches them through the loops the
// system runs itself (a message box's), which never look at our event.
constexpr UINT WM_RUNHANDOVERS = WM_APP + 1;

class Win32FrontEnd : public ui::FrontEnd {
public:
    // Create on the UI thread.
    Win32FrontEnd();
    ~Win32FrontEnd() override;
    Win32FrontEnd(const Win32FrontEnd&) = delete;
    Win32FrontEnd& operator=(const Win32FrontEnd&) = delete;

    void ProcessEvents() override;
    bool HasEventSource() const override { return true; }
    void WaitEvents(std::uint32_t ms) override;
    void Wake() override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     ui::MsgIcon icon) override;
    void ShowModal(ui::TForm& form) override;

    // The window that message boxes belong to and hand-over messages go to.
    void SetMainWindow(HWND window) { main_ = window; }
    // The window that owns message boxes while a modal form is up.
    void SetModalWindow(HWND window) { modal_ = window; }
    void RegisterModal(ui::TForm& form, std::function<void()> showModal);
    void UnregisterModal(ui::TForm& form);

    // The UI thread's loop: hand-overs, window messages, then a wait for either; returns once
    // `done()` holds.
    void RunUntil(const std::function<bool()>& done);
    // The main window's answer to WM_RUNHANDOVERS.
    void RunPostedHandOvers();

private:
    void Wait(DWORD ms);
    HANDLE wake_;
    std::atomic<HWND> main_{nullptr};
    HWND modal_ = nullptr;
    std::atomic<bool> handOversPosted_{false};
    std::map<ui::TForm*, std::function<void()>> modals_;
};

// The form's font: its face at its point size for the screen's resolution.
HFONT CreateFormFont(const ui::TForm& form);

}  // namespace w32fe
