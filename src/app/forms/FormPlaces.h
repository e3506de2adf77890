// Where the main window's controls sit, read from its form: the one table that whatever
// draws the form, or checks a drawing of it, goes by.
#pragma once

#include <string>
#include <vector>

class TfmMainform;

namespace ui {
class TControl;
}

struct ControlPlace {
    const ui::TControl* control;
    std::string name;
    // In the form's client area: a control inside a panel is offset by the panel's place.
    int left, top, width, height;
};

// Every control of the form, panels first, each before what it holds.
std::vector<ControlPlace> ControlPlaces(const TfmMainform& form);
