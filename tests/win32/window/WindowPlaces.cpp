// Prints where the main window's controls must be, from the form itself, in the form the
// window test reads: "WHAT|left top width height" in the client area, one control a line.
// WHAT is how the window probe finds the control: its text, or "class:Edit" for the report.
// Labels and panels have no text to be found by and are left out.
#include <cstdio>
#include <string>

#include "app/forms/FormPlaces.h"
#include "app/forms/Unit1.h"
#include "app/forms/Unit2.h"

int main() {
    CreateForms();
    for (const auto& p : ControlPlaces(*fmMainform)) {
        std::string what;
        if (auto* b = dynamic_cast<const ui::TSpeedButton*>(p.control)) what = b->Caption;
        else if (auto* g = dynamic_cast<const ui::TRadioGroup*>(p.control)) what = g->Caption;
        else if (auto* c = dynamic_cast<const ui::TCheckBox*>(p.control)) what = c->Caption;
        else if (dynamic_cast<const ui::TMemo*>(p.control)) what = "class:Edit";
        else continue;
        std::printf("%s|%d %d %d %d\n", what.c_str(), p.left, p.top, p.width, p.height);
    }
    DestroyForms();
    return 0;
}
