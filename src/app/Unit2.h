// The help window: a fixed text in a memo that fills the window.
#pragma once

#include "ui/Controls.h"

class TForm2 : public ui::TForm {
public:
    explicit TForm2(ui::TComponent* owner = nullptr);
    ui::TMemo Memo1;
};

extern TForm2* Form2;
