#include "app/forms/WindowProgram.h"

#include <thread>

#include "app/forms/Unit1.h"
#include "app/forms/Unit2.h"

int RunWindowProgram(ui::WindowFrontEnd& frontEnd, const MakeProgramWindows& make) {
    auto& application = ui::Application();
    application.SetUIThread(std::this_thread::get_id());
    application.SetFrontEnd(&frontEnd);

    CreateForms();
    int status = 0;
    {
        const std::unique_ptr<ProgramWindows> windows = make(*fmMainform, *Form2);
        frontEnd.RegisterModal(*Form2, [&windows] { windows->ShowHelp(); });
        fmMainform->WatchPorts();
        status = windows->Run();
        fmMainform->StopWatchingPorts();
        frontEnd.UnregisterModal(*Form2);
        // From here on message boxes go to standard error: there is no window to own them.
        application.SetFrontEnd(nullptr);
    }
    DestroyForms();
    return status;
}
