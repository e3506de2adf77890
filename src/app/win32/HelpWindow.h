// The help window drawn from the TForm2 model. Created once and kept, so what the user typed
// into it lasts until the program ends; it opens where the form says, not centred.
#pragma once

#include "app/win32/Win32FrontEnd.h"

#include <memory>

class TForm2;

namespace w32fe {

class MemoView;

class HelpWindow {
public:
    HelpWindow(TForm2& model, HWND owner, Win32FrontEnd& frontEnd);
    ~HelpWindow();
    HelpWindow(const HelpWindow&) = delete;
    HelpWindow& operator=(const HelpWindow&) = delete;

    HWND Handle() const { return hwnd_; }
    // Shows the window modally; returns when the user closed it. The owner takes no input
    // meanwhile.
    void ShowModal();

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
    void EndModal();
    // The form's font at the window's resolution, for the window and its memo.
    void SetFontForDpi();
    TForm2& model_;
    HWND owner_;
    Win32FrontEnd& frontEnd_;
    int dpi_;
    HFONT font_;
    HWND hwnd_ = nullptr;
    std::unique_ptr<MemoView> memo_;
    bool placed_ = false;
    bool modal_ = false;
};

}  // namespace w32fe
