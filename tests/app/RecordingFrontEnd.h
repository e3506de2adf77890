// A front end for tests: records message boxes instead of showing them.
#pragma once

#include <string>
#include <vector>

#include "ui/Application.h"

struct RecordingFrontEnd : ui::FrontEnd {
    std::vector<std::string> messages;
    void ShowMessage(const std::string& text, const std::string&, ui::MsgIcon) override {
        messages.push_back(text);
    }
    RecordingFrontEnd() { ui::Application().SetFrontEnd(this); }
    ~RecordingFrontEnd() override { ui::Application().SetFrontEnd(nullptr); }
};
