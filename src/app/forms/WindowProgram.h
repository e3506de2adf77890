// The windowed program's life, the same for every toolkit: the forms, the front end that
// serves them, and the order in which they come and go. A front end adds only the windows it
// draws the forms with.
#pragma once

#include <functional>
#include <memory>

#include "ui/WindowFrontEnd.h"

class TfmMainform;
class TForm2;

// The windows a front end draws the program's two forms with.
class ProgramWindows {
public:
    virtual ~ProgramWindows() = default;
    // Shows the main window and runs the toolkit's loop until the user closed it; a command
    // running then has returned first. Returns the program's exit status.
    virtual int Run() = 0;
    // Shows the help window modally; returns once the user closed it.
    virtual void ShowHelp() = 0;
};

using MakeProgramWindows =
    std::function<std::unique_ptr<ProgramWindows>(TfmMainform& main, TForm2& help)>;

// Runs the program on the UI thread, the caller's: creates the forms with `frontEnd` serving
// them, draws them with `make`, runs the windows, and takes everything down again. The
// windows go before the forms they mirror.
int RunWindowProgram(ui::WindowFrontEnd& frontEnd, const MakeProgramWindows& make);
