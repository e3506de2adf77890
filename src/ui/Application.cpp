/*
 * Carries calls from worker threads to the UI thread and lets that thread sleep until there is
 * work. A worker's Synchronize queues a pointer to its call, wakes the UI thread through cv_ and
 * the front end, then blocks on doneCv_ until RunHandOvers has run the call. The UI thread must
 * therefore keep coming back to serve the queue, or its workers stay blocked. Application() gives
 * a thread the object its ScopedThreadApplication set, else one shared by the process.
 */
#include "ui/Application.h"

#include <chrono>
#include <cstdio>

#include "platform/Platform.h"
#include "ui/Controls.h"

namespace ui {

TApplication::TApplication() = default;

namespace {
thread_local TApplication* threadApplication = nullptr;
}

TApplication& Application() {
    if (threadApplication) return *threadApplication;
    static TApplication* app = new TApplication;  // lives as long as any worker may
    return *app;
}

// Scopes may nest on one thread; each puts back what it found, so they must end in reverse order.
ScopedThreadApplication::ScopedThreadApplication(TApplication& app)
    : previous_(threadApplication) {
    threadApplication = &app;
}

ScopedThreadApplication::~ScopedThreadApplication() { threadApplication = previous_; }

void TApplication::SetFrontEnd(FrontEnd* frontEnd) {
    std::lock_guard<std::mutex> lock(m_);
    frontEnd_ = frontEnd;
}

void TApplication::SetUIThread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(m_);
    uiThread_ = id;
    uiThreadSet_ = true;
}

bool TApplication::IsUIThread() const {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (uiThreadSet_) return std::this_thread::get_id() == uiThread_;
    }
    return plat::IsMainThread();
}

std::size_t TApplication::QueuedHandOvers() {
    std::lock_guard<std::mutex> lock(m_);
    return queue_.size();
}

bool TApplication::RunHandOvers() {
    bool ran = false;
    for (;;) {
        HandOver* h = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (queue_.empty()) break;
            h = queue_.front();
            queue_.pop_front();
        }
        // Runs with m_ released, because the call may itself use Synchronize, Wake or IsUIThread,
        // which lock this non-recursive mutex.
        h->call();
        ran = true;
        {
            std::lock_guard<std::mutex> lock(m_);
            // The entry lies on the waiting worker's stack: once done is set and m_ released,
            // Synchronize may return, so h must not be touched after this block.
            h->done = true;
        }
        doneCv_.notify_all();
    }
    return ran;
}

void TApplication::ProcessMessages() {
    RunHandOvers();
    if (FrontEnd* fe = frontEnd_) fe->ProcessEvents();
}

void TApplication::Synchronize(const std::function<void()>& call) {
    if (IsUIThread()) {
        call();
        return;
    }
    HandOver h{call, false};
    FrontEnd* fe;
    {
        std::lock_guard<std::mutex> lock(m_);
        queue_.push_back(&h);
        fe = frontEnd_;
    }
    cv_.notify_all();
    if (fe) fe->Wake();
    std::unique_lock<std::mutex> lock(m_);
    doneCv_.wait(lock, [&] { return h.done; });
}

void TApplication::Wake() {
    FrontEnd* fe;
    {
        std::lock_guard<std::mutex> lock(m_);
        woken_ = true;
        fe = frontEnd_;
    }
    cv_.notify_all();
    if (fe) fe->Wake();
}

// The caller changes its state first. Passing through m_ then keeps the notice from falling
// between a waiter's test of done() and its sleep, where it would be lost.
void TApplication::NotifyStateChange() {
    { std::lock_guard<std::mutex> lock(m_); }
    cv_.notify_all();
}

void TApplication::WaitForWork(std::uint32_t ms) {
    FrontEnd* fe;
    {
        std::unique_lock<std::mutex> lock(m_);
        // woken_ remembers a Wake that came before the wait; several collapse into one early
        // return. Queued calls are not run here.
        if (!queue_.empty() || woken_) {
            woken_ = false;
            return;
        }
        fe = frontEnd_;
        if (!fe || !fe->HasEventSource()) {
            cv_.wait_for(lock, std::chrono::milliseconds(ms),
                         [this] { return !queue_.empty() || woken_; });
            woken_ = false;
            return;
        }
    }
    // The front end's own loop waits; Wake() reaches it through FrontEnd::Wake, which stays
    // pending if it comes before the loop starts waiting.
    fe->WaitEvents(ms);
    std::lock_guard<std::mutex> lock(m_);
    woken_ = false;
}

void TApplication::ServeHandOversUntil(const std::function<bool()>& done) {
    for (;;) {
        RunHandOvers();
        std::unique_lock<std::mutex> lock(m_);
        // done() is tested with m_ held, so it must not call anything that locks m_, such as
        // IsUIThread or QueuedHandOvers.
        if (done()) return;
        if (!queue_.empty()) continue;
        // The bounded wait keeps a missed notification from hanging the caller.
        cv_.wait_for(lock, std::chrono::milliseconds(50),
                     [&] { return !queue_.empty() || done(); });
        if (queue_.empty() && done()) return;
    }
}

void TApplication::MessageBox(const std::string& text, const std::string& caption,
                              MsgIcon icon) {
    if (FrontEnd* fe = frontEnd_) {
        fe->ShowMessage(text, caption, icon);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void TApplication::ShowModal(TForm& form) {
    if (FrontEnd* fe = frontEnd_) fe->ShowModal(form);
}

void ShowMessage(const std::string& text) { Application().MessageBox(text); }

}  // namespace ui
