/*
 * Runs Execute on a std::thread bound to its creator's application. Start launches Run, which sets
 * finished_ before it notifies. WaitFor on the UI thread serves hand-overs until that flag is
 * true, then joins.
 */
#include "ui/Thread.h"

#include "ui/Application.h"

#include <system_error>

namespace ui {

TThread::TThread(bool createSuspended) : app_(&Application()) {
    if (!createSuspended) Start();
}

TThread::~TThread() {
    if (started_) {
        Terminate();
        WaitFor();
    }
}

namespace {
std::atomic<int> startsUntilFailure{0};
}

void TThread::FailStart(int nth) { startsUntilFailure = nth; }

void TThread::Start() {
    if (started_) return;
    int left = startsUntilFailure.load();
    // A failed exchange reloads left, so each start takes exactly one count. After FailStart(2)
    // the first start moves 2 to 1 and runs; the second moves 1 to 0 and throws.
    while (left > 0 && !startsUntilFailure.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start");
    thread_ = std::thread([this] {
        ScopedThreadApplication scope(*app_);
        Run();
    });
    // Only a thread that runs is one to wait for.
    started_ = true;
}

void TThread::Run() {
    Execute();
    finished_ = true;
    app_->NotifyStateChange();
}

void TThread::WaitFor() {
    if (!started_) return;
    if (Application().IsUIThread() && std::this_thread::get_id() != thread_.get_id()) {
        Application().ServeHandOversUntil([this] { return finished_.load(); });
    }
    if (thread_.joinable()) thread_.join();
}

void TThread::Synchronize(const std::function<void()>& call) {
    app_->Synchronize(call);
}

}  // namespace ui
