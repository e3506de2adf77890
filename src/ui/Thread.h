// The toolkit's thread class: created suspended, started, asked to terminate, waited for, and
// able to hand a call to the UI thread synchronously.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace ui {

class TApplication;

class TThread {
public:
    explicit TThread(bool createSuspended = true);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Throws std::system_error when the system cannot make the thread; the object is then
    // as it was before, not started.
    void Start();
    // Test hook: the `nth` start from now (1 the next one) fails as it would on a system
    // out of threads; 0 cancels.
    static void FailStart(int nth);
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    bool Finished() const { return finished_; }
    // Waits for the end of Execute. On the UI thread it keeps running hand-overs meanwhile,
    // so a worker blocked in Synchronize can finish.
    void WaitFor();

protected:
    virtual void Execute() = 0;
    // Runs `call` on the UI thread and returns once it has run.
    void Synchronize(const std::function<void()>& call);

private:
    void Run();
    // The application of the thread that made this one: its calls go there.
    TApplication* app_;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;
};

}  // namespace ui
