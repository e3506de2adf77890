// The windowed program's life and the table of the main window's places, shared by both
// windows: the order in which forms, front end and windows come and go, and the places the
// window tests check each drawing against.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/forms/FormPlaces.h"
#include "app/forms/Unit1.h"
#include "app/forms/Unit2.h"
#include "app/forms/WindowProgram.h"
#include "ui/Application.h"

namespace {

class SilentFrontEnd : public ui::WindowFrontEnd {
public:
    void ShowMessage(const std::string&, const std::string&, ui::MsgIcon) override {}

protected:
    void WakeLoop() override {}
    bool PostHandOverRun() override { return true; }
};

// Windows that write down what they find at each step of the program's life.
class RecordingWindows : public ProgramWindows {
public:
    RecordingWindows(std::vector<std::string>& log, TfmMainform& main, TForm2& help)
        : log_(log) {
        log_.push_back(std::string("made for ") + main.Name + " and " +
                       (&help == Form2 ? "Form2" : "?"));
    }
    ~RecordingWindows() override {
        log_.push_back(std::string("gone; forms ") + (fmMainform ? "still there" : "gone") +
                       ", front end " + (ui::Application().GetFrontEnd() ? "set" : "unset"));
    }
    int Run() override {
        // The help button shows the help form through the front end.
        ui::Application().ShowModal(*Form2);
        log_.push_back(std::string("ran; front end ") +
                       (ui::Application().GetFrontEnd() ? "set" : "unset"));
        return 7;
    }
    void ShowHelp() override { log_.push_back("help shown"); }

private:
    std::vector<std::string>& log_;
};

TEST(WindowProgram, FormsOutliveTheWindowsAndTheFrontEndServesOnlyWhileTheyRun) {
    SilentFrontEnd frontEnd;
    std::vector<std::string> log;
    const int status = RunWindowProgram(frontEnd, [&](TfmMainform& main, TForm2& help) {
        return std::make_unique<RecordingWindows>(log, main, help);
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "made for fmMainform and Form2",
                       "help shown",
                       "ran; front end set",
                       "gone; forms still there, front end unset",
                   }));
    EXPECT_EQ(fmMainform, nullptr);
    EXPECT_EQ(Form2, nullptr);
    EXPECT_TRUE(ui::Application().IsUIThread());
}

TEST(FormPlaces, TheMainWindowsControlsSitWhereItsFormPutsThem) {
    CreateForms();
    struct Place {
        std::string name;
        int left, top, width, height;
        bool operator==(const Place&) const = default;
    };
    std::vector<Place> got;
    for (const auto& p : ControlPlaces(*fmMainform)) {
        EXPECT_EQ(p.control->Name, p.name);
        got.push_back({p.name, p.left, p.top, p.width, p.height});
    }
    DestroyForms();
    // The form's own places, in the client area of 514 x 493; the labels size themselves to
    // their text, only their corner and the line's height are fixed.
    const std::vector<Place> want = {
        {"Panel1", 0, 0, 514, 168},   {"Panel2", 0, 168, 514, 325},
        {"cGpsType", 15, 10, 185, 78}, {"bStart", 228, 21, 136, 25},
        {"bFindGps", 228, 52, 135, 25}, {"cbAllPorts", 372, 56, 130, 17},
        {"bCancel", 15, 96, 45, 25},
        {"bHelp", 15, 127, 45, 25},    {"Label4", 98, 98, 0, 13},
        {"Label1", 98, 119, 0, 13},    {"Label3", 239, 120, 0, 13},
        {"Label2", 99, 140, 0, 13},    {"Memo1", 0, 168, 514, 325},
    };
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << want[i].name;
    // The box that came later sits clear of every control of the panel.
    const Place box = want[5];
    for (const auto& p : want) {
        if (p.name == box.name || p.name.rfind("Panel", 0) == 0 || p.name == "Memo1") continue;
        const int right = p.name.rfind("Label", 0) == 0 ? p.left + 140 : p.left + p.width;
        const bool apart = right <= box.left || box.left + box.width <= p.left ||
                           p.top + p.height <= box.top || box.top + box.height <= p.top;
        EXPECT_TRUE(apart) << p.name;
    }
}

}  // namespace
