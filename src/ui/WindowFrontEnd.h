// What every windowed front end does the same way, whatever its toolkit: the forms it shows
// modally, the caption of a message box the program gave none, and the merging of the
// hand-over runs it posts to the toolkit's own loop. A front end adds only its toolkit calls.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "ui/Application.h"

namespace ui {

class WindowFrontEnd : public FrontEnd {
public:
    // Ends the loop's wait and, unless one is still pending, posts a run of the hand-overs:
    // while the UI thread sits in the toolkit's own loop (no command running, a modal
    // window, a message box) nobody else would run them. One pending run at a time is
    // enough: it serves everything queued before it starts.
    void Wake() final;
    // Shows the form through what was registered for it; a form without an entry is ignored.
    void ShowModal(TForm& form) final;

    void RegisterModal(TForm& form, std::function<void()> showModal);
    void UnregisterModal(TForm& form);

    // The toolkit's answer to a posted run.
    void RunPostedHandOvers();

protected:
    // From any thread: ends the toolkit loop's current wait.
    virtual void WakeLoop() = 0;
    // False while the toolkit has nowhere to post a run to; no run is asked for then.
    virtual bool CanPostHandOverRun() const { return true; }
    // From any thread: asks the toolkit's loop to call RunPostedHandOvers. False when the
    // toolkit refused; the next wake tries again.
    virtual bool PostHandOverRun() = 0;

private:
    std::atomic<bool> runPosted_{false};
    std::map<TForm*, std::function<void()>> modals_;
};

// A box without a caption carries the program's name, as the toolkit's boxes do.
std::string MessageCaption(const std::string& caption);

}  // namespace ui
