// The main window drawn from the TfmMainform model with the system's own controls: every
// control at the model's place and size, model changes mirrored, clicks and the radio choice
// handed back to the model.
#pragma once

#include "app/win32/Win32FrontEnd.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "ui/Controls.h"

class TfmMainform;

namespace w32fe {

class MemoView;

// Registers the window classes the front end draws with (panels, the forms).
void RegisterWindowClasses(HINSTANCE instance);

class MainWindow {
public:
    MainWindow(TfmMainform& model, Win32FrontEnd& frontEnd);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND Handle() const { return hwnd_; }
    // Shows the window centred on the screen, the whole window with its frame.
    void Show(int showCommand);
    // True once the user closed the window; the loop ends then.
    bool CloseRequested() const { return closeRequested_; }

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
    HWND MakeButton(ui::TSpeedButton& model, int id);
    HWND MakeCheckBox(ui::TCheckBox& model, int id);
    HWND MakeLabel(ui::TLabel& model);
    void SizeLabel(HWND label, const ui::TLabel& model);
    void MakeGpsType();
    void SyncGpsType();
    void MakeHint(HWND tool, const ui::TSpeedButton& model);
    void PlaceGpsItems();
    void LayOutPanels(int width, int height);
    void MeasureText();
    // The monitor's resolution changed (WM_DPICHANGED): a font for it, every control at its
    // scaled place, the window at the place the system suggests (nullptr: its scaled size).
    void DpiChanged(int dpi, const RECT* suggested);
    void Command(int id);
    // A place of the form at the window's resolution.
    int S(int value) const { return Scale(value, dpi_); }

    TfmMainform& model_;
    Win32FrontEnd& frontEnd_;
    // The window mirrors the model only while it lives.
    std::vector<ui::ScopedConnection> connections_;
    int dpi_ = DesignDpi;
    HFONT font_ = nullptr;
    int textHeight_ = 13;
    HWND hwnd_ = nullptr;
    HWND panel1_ = nullptr;
    HWND panel2_ = nullptr;
    HWND gpsType_ = nullptr;
    std::array<HWND, 3> gpsItems_{};
    // The controls placed from their model, moved again when the resolution changes.
    std::vector<std::pair<HWND, const ui::TControl*>> buttons_;
    std::vector<std::pair<HWND, const ui::TLabel*>> labels_;
    HWND hints_ = nullptr;
    HWND lastFocus_ = nullptr;
    std::unique_ptr<MemoView> memo_;
    bool closeRequested_ = false;
};

}  // namespace w32fe
