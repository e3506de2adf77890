/*
 * Works out where each control of the main window sits in the form's client area from a hand-kept
 * table of controls and their panels.
 */
#include "app/forms/FormPlaces.h"

#include "app/forms/Unit1.h"

std::vector<ControlPlace> ControlPlaces(const TfmMainform& form) {
    struct Held {
        const ui::TControl* control;
        const ui::TControl* panel;
    };
    // A null panel means the control's own Left and Top already count from the form.
    const Held held[] = {
        {&form.Panel1, nullptr},  {&form.Panel2, nullptr},    {&form.cGpsType, &form.Panel1},
        {&form.bStart, &form.Panel1}, {&form.bFindGps, &form.Panel1},
        {&form.cbAllPorts, &form.Panel1},
        {&form.bCancel, &form.Panel1}, {&form.bHelp, &form.Panel1},
        {&form.Label4, &form.Panel1}, {&form.Label1, &form.Panel1},
        {&form.Label3, &form.Panel1}, {&form.Label2, &form.Panel1},
        {&form.Memo1, &form.Panel2},
    };
    std::vector<ControlPlace> places;
    for (const auto& h : held) {
        const ui::TControl& c = *h.control;
        // Memo1 at 0,0 in Panel2 at 0,168 comes out at 0,168.
        const int dx = h.panel ? h.panel->Left : 0;
        const int dy = h.panel ? h.panel->Top : 0;
        places.push_back({&c, c.Name, c.Left + dx, c.Top + dy, c.Width, c.Height});
    }
    return places;
}
