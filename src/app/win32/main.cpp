// quorvane.exe: the Windows window.
// The models first: the platform layer's names are also <windows.h>'s macros.
#include "app/forms/Unit1.h"
#include "app/forms/Unit2.h"

#include "app/win32/Win32FrontEnd.h"

#include <commctrl.h>

#include <memory>

#include "app/forms/WindowProgram.h"
#include "app/win32/HelpWindow.h"
#include "app/win32/MainWindow.h"

namespace {

// The forms drawn with the system's own controls.
class Win32Windows : public ProgramWindows {
public:
    Win32Windows(TfmMainform& main, TForm2& help, w32fe::Win32FrontEnd& frontEnd,
                 int showCommand)
        : frontEnd_(frontEnd), showCommand_(showCommand), window_(main, frontEnd),
          help_(help, window_.Handle(), frontEnd) {
        frontEnd.SetMainWindow(window_.Handle());
    }
    int Run() override {
        window_.Show(showCommand_);
        // Ends when the window is closed; a command running then returns first, since this
        // loop is the one the command was started from.
        frontEnd_.RunUntil([this] { return window_.CloseRequested(); });
        // No more hand-over messages to a window about to go.
        frontEnd_.SetMainWindow(nullptr);
        return 0;
    }
    void ShowHelp() override { help_.ShowModal(); }

private:
    w32fe::Win32FrontEnd& frontEnd_;
    int showCommand_;
    w32fe::MainWindow window_;
    w32fe::HelpWindow help_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    w32fe::RegisterWindowClasses(instance);

    w32fe::Win32FrontEnd frontEnd;
    return RunWindowProgram(frontEnd, [&](TfmMainform& main, TForm2& help) {
        return std::make_unique<Win32Windows>(main, help, frontEnd, showCommand);
    });
}
