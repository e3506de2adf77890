// The toolkit-neutral front-end core: signals whose connections end with their holder, and
// what every windowed front end shares (modal forms, the default caption, merged hand-over
// runs).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/WindowFrontEnd.h"

namespace {

TEST(Signal, AScopedConnectionEndsWithItsHolderAPlainOneLastsAsLongAsTheSignal) {
    ui::Signal<int> changed;
    std::vector<std::string> seen;
    changed.Connect([&](int v) { seen.push_back("plain " + std::to_string(v)); });
    {
        ui::ScopedConnection scoped =
            changed.Connect([&](int v) { seen.push_back("scoped " + std::to_string(v)); });
        changed.Emit(1);
    }
    changed.Emit(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"plain 1", "scoped 1", "plain 2"}));
}

TEST(Signal, SlotsMayDisconnectConnectAndDestroyObserversWhileItEmits) {
    // An observer whose slot the emit reaches after another slot destroyed it must not run:
    // that is the window closed by a model change it was about to mirror.
    struct Observer {
        std::vector<ui::ScopedConnection> connections;
    };
    ui::Signal<> changed;
    std::vector<std::string> seen;
    auto first = std::make_unique<Observer>();
    auto doomed = std::make_unique<Observer>();
    ui::Connection self;
    self = changed.Connect([&] {
        seen.push_back("once");
        self.Disconnect();
    });
    first->connections.emplace_back(changed.Connect([&] {
        seen.push_back("first");
        doomed.reset();
        changed.Connect([&] { seen.push_back("late"); });
    }));
    doomed->connections.emplace_back(changed.Connect([&] { seen.push_back("doomed"); }));

    changed.Emit();
    EXPECT_EQ(seen, (std::vector<std::string>{"once", "first"}));
    EXPECT_FALSE(self.Connected());
    seen.clear();
    first.reset();
    changed.Emit();
    EXPECT_EQ(seen, (std::vector<std::string>{"late"}));
}

TEST(Signal, AConnectionMayOutliveItsSignalAndACopyStartsWithoutObservers) {
    std::optional<ui::ScopedConnection> kept;
    int calls = 0;
    {
        auto changed = std::make_unique<ui::Signal<>>();
        kept.emplace(changed->Connect([&] { ++calls; }));
        const ui::Signal<> copy = *changed;
        copy.Emit();
        EXPECT_EQ(calls, 0);
        changed->Emit();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(kept->Connected());
    }
    EXPECT_FALSE(kept->Connected());
    kept.reset();  // disconnects from a signal that is gone
    EXPECT_EQ(calls, 1);
}

// A windowed front end without a toolkit: it counts what it was asked to do.
class CountingFrontEnd : public ui::WindowFrontEnd {
public:
    void ShowMessage(const std::string&, const std::string&, ui::MsgIcon) override {}
    int wakes = 0, posts = 0;
    bool canPost = true, postWorks = true;

protected:
    void WakeLoop() override { ++wakes; }
    bool CanPostHandOverRun() const override { return canPost; }
    bool PostHandOverRun() override {
        ++posts;
        return postWorks;
    }
};

TEST(WindowFrontEnd, WakesMergeIntoOnePostedRunUntilItRuns) {
    CountingFrontEnd fe;
    fe.canPost = false;  // no window to post to yet: the loop is woken all the same
    fe.Wake();
    fe.canPost = true;
    fe.postWorks = false;  // a refused post is asked for again at the next wake
    fe.Wake();
    fe.postWorks = true;
    fe.Wake();
    fe.Wake();
    fe.Wake();
    EXPECT_EQ(fe.wakes, 5);
    EXPECT_EQ(fe.posts, 2);
    fe.RunPostedHandOvers();
    fe.Wake();
    EXPECT_EQ(fe.posts, 3);
}

TEST(WindowFrontEnd, ShowsOnlyRegisteredFormsModallyAndNamesUncaptionedBoxes) {
    CountingFrontEnd fe;
    ui::TForm help, other;
    int shown = 0;
    fe.RegisterModal(help, [&] { ++shown; });
    fe.ShowModal(other);
    fe.ShowModal(help);
    fe.UnregisterModal(help);
    fe.ShowModal(help);
    EXPECT_EQ(shown, 1);

    EXPECT_EQ(ui::MessageCaption(""), "Quorvane");
    EXPECT_EQ(ui::MessageCaption("Help"), "Help");
}

}  // namespace
