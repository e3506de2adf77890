#include "ui/Thread.h"

#include "ui/Application.h"

namespace ui {

TThread::TThread(bool createSuspended) {
    if (!createSuspended) Start();
}

TThread::~TThread() {
    if (started_) {
        Terminate();
        WaitFor();
    }
}

void TThread::Start() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
    Execute();
    finished_ = true;
    Application().NotifyStateChange();
}

void TThread::WaitFor() {
    if (!started_) return;
    if (Application().IsUIThread() && std::this_thread::get_id() != thread_.get_id()) {
        Application().ServeHandOversUntil([this] { return finished_.load(); });
    }
    if (thread_.joinable()) thread_.join();
}

void TThread::Synchronize(const std::function<void()>& call) {
    Application().Synchronize(call);
}

}  // namespace ui
