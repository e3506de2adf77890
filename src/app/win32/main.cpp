// quorvane.exe: the Windows window.
// The models first: the platform layer's names are also <windows.h>'s macros.
#include "app/Unit1.h"
#include "app/Unit2.h"

#include "app/win32/Win32FrontEnd.h"

#include <commctrl.h>

#include <thread>

#include "app/win32/HelpWindow.h"
#include "app/win32/MainWindow.h"
#include "ui/Application.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    w32fe::RegisterWindowClasses(instance);

    auto& application = ui::Application();
    application.SetUIThread(std::this_thread::get_id());
    w32fe::Win32FrontEnd frontEnd;
    application.SetFrontEnd(&frontEnd);

    CreateForms();
    {
        w32fe::MainWindow window(*fmMainform, frontEnd);
        w32fe::HelpWindow help(*Form2, window.Handle(), frontEnd);
        frontEnd.SetMainWindow(window.Handle());
        frontEnd.RegisterModal(*Form2, [&help] { help.ShowModal(); });

        window.Show(showCommand);
        // Ends when the window is closed; a command running then returns first, since this
        // loop is the one the command was started from.
        frontEnd.RunUntil([&window] { return window.CloseRequested(); });

        frontEnd.UnregisterModal(*Form2);
        frontEnd.SetMainWindow(nullptr);
        // From here on message boxes go to standard error: there is no window to own them.
        application.SetFrontEnd(nullptr);
    }
    DestroyForms();
    return 0;
}
