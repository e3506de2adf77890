#include "ui/WindowFrontEnd.h"

namespace ui {

void WindowFrontEnd::Wake() {
    WakeLoop();
    if (!CanPostHandOverRun()) return;
    if (!runPosted_.exchange(true) && !PostHandOverRun()) runPosted_ = false;
}

void WindowFrontEnd::RunPostedHandOvers() {
    // Cleared first: a hand-over queued while this run works gets a run of its own.
    runPosted_ = false;
    Application().RunHandOvers();
}

void WindowFrontEnd::ShowModal(TForm& form) {
    auto it = modals_.find(&form);
    if (it != modals_.end()) it->second();
}

void WindowFrontEnd::RegisterModal(TForm& form, std::function<void()> showModal) {
    modals_[&form] = std::move(showModal);
}

void WindowFrontEnd::UnregisterModal(TForm& form) { modals_.erase(&form); }

std::string MessageCaption(const std::string& caption) {
    return caption.empty() ? std::string("Quorvane") : caption;
}

}  // namespace ui
