// The window-toolkit layer's application object: the UI thread's pump and the queue of calls
// that worker threads hand to the UI thread. Toolkit-neutral: a front end plugs in its own
// event source through FrontEnd.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ui {

class TForm;

// Message-box kinds, as the units ask for them.
enum class MsgIcon { None, Information, Warning, Error };

// What a front end provides: its own events, a way to wake its loop, dialogs.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // One turn at the front end's own pending events; returns when none is left.
    virtual void ProcessEvents() {}
    // True when the front end has an event source of its own that WaitEvents serves.
    virtual bool HasEventSource() const { return false; }
    // Blocks until an event of the front end arrives, Wake() is called, or ms pass.
    virtual void WaitEvents(std::uint32_t ms) { (void)ms; }
    // Called from any thread when the UI thread has work: a hand-over, a byte that arrived.
    virtual void Wake() {}
    // A modal message box with an OK button; returns once the user closed it.
    virtual void ShowMessage(const std::string& text, const std::string& caption,
                             MsgIcon icon) = 0;
    // Shows a form modally; returns once the user closed it.
    virtual void ShowModal(TForm& form) { (void)form; }
};

class TApplication {
public:
    TApplication();

    void SetFrontEnd(FrontEnd* frontEnd);
    FrontEnd* GetFrontEnd() const { return frontEnd_; }

    // The UI thread is the process's main thread, unless set otherwise.
    void SetUIThread(std::thread::id id);
    bool IsUIThread() const;

    // Runs every queued hand-over, then gives the front end one turn at its own events.
    void ProcessMessages();
    // Runs the queued hand-overs only. Returns true when it ran any.
    bool RunHandOvers();
    // How many hand-overs wait for the UI thread right now.
    std::size_t QueuedHandOvers();

    // From a worker: queue `call` for the UI thread and block until it has run. On the UI
    // thread the call runs at once.
    void Synchronize(const std::function<void()>& call);

    // From any thread: something the UI thread may be waiting for has happened.
    void Wake();

    // On the UI thread: blocks until a hand-over is queued, Wake() is called, a front-end
    // event arrives, or ms pass. Never spins; may return early.
    void WaitForWork(std::uint32_t ms);

    // On the UI thread: serves hand-overs until `done()` holds. Used by TThread::WaitFor.
    void ServeHandOversUntil(const std::function<bool()>& done);
    // Wakes ServeHandOversUntil so that it tests its condition again.
    void NotifyStateChange();

    void MessageBox(const std::string& text, const std::string& caption = "",
                    MsgIcon icon = MsgIcon::None);
    void ShowModal(TForm& form);

private:
    struct HandOver {
        std::function<void()> call;
        bool done = false;
    };
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable doneCv_;
    std::deque<HandOver*> queue_;
    bool woken_ = false;
    FrontEnd* frontEnd_ = nullptr;
    std::thread::id uiThread_;
    bool uiThreadSet_ = false;
};

// The application of the calling thread: the one application object, unless the thread was
// given one of its own.
TApplication& Application();

// Makes `app` the calling thread's application while it lives, and so the one its workers
// (TThread) hand their calls to. A search that runs on a thread of its own, beside others,
// is its own UI thread this way: its port's workers wake and serve it, not the window.
class ScopedThreadApplication {
public:
    explicit ScopedThreadApplication(TApplication& app);
    ~ScopedThreadApplication();
    ScopedThreadApplication(const ScopedThreadApplication&) = delete;
    ScopedThreadApplication& operator=(const ScopedThreadApplication&) = delete;

private:
    TApplication* previous_;
};

// The plain message box of the toolkit: a text and an OK button.
void ShowMessage(const std::string& text);

}  // namespace ui
