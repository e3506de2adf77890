// The help window: a fixed text in a memo that fills the window.
#pragma once

#include <string>
#include <vector>

#include "ui/Controls.h"

class TForm2 : public ui::TForm {
public:
    explicit TForm2(ui::TComponent* owner = nullptr);
    ui::TMemo Memo1;
};

extern TForm2* Form2;

// The help text, line by line as the system's design writes it (34 lines).
std::vector<std::string> HelpTextLines();

// The help text's lines as the memo holds them: a line that goes on with the sentence of the
// line before it (it starts with a small letter) is joined to it, so the memo wraps each
// paragraph at its own width and no hard line break follows a wrapped fragment. The words
// and their order are the text's own.
std::vector<std::string> HelpParagraphs(const std::vector<std::string>& lines);
