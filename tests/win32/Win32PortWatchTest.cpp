// The port watch of the Windows build under Wine: a COM name defined and removed again, told
// by a device-change message, comes as one arrival and one removal with its number.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PortWatch.h"

namespace {

// A message like the one Windows sends when a driver without an interface comes or goes.
void TellDevicesChanged() {
    PostMessageW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

// Waits on one thread of its own, as the window's worker does (Windows hands a window's
// messages to the thread that made it); the test thread acts meanwhile.
class Waiter {
public:
    explicit Waiter(plat::PortWatch& watch) : watch_(watch) {
        thread_ = std::thread([this] {
            for (int i = 0; i < 3 && !stop_; ++i) {
                auto changes = watch_.Wait();
                std::lock_guard<std::mutex> lock(mutex_);
                results_.push_back(std::move(changes));
                cv_.notify_all();
            }
        });
    }
    ~Waiter() {
        stop_ = true;
        watch_.Interrupt();
        thread_.join();
    }
    // The next wait's changes, acting until it returns: the watch's window exists only once
    // its first wait runs, and a message sent before would reach nobody. The bound only
    // turns a broken watch into a failure instead of a hang.
    std::vector<plat::PortChange> Next(const std::function<void()>& act) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (int i = 0; i < 200 && results_.size() <= taken_; ++i) {
            if (i % 10 == 0) {
                lock.unlock();
                act();
                lock.lock();
            }
            cv_.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (results_.size() <= taken_) {
            watch_.Interrupt();
            cv_.wait(lock, [this] { return results_.size() > taken_; });
        }
        return results_[taken_++];
    }

private:
    plat::PortWatch& watch_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::vector<plat::PortChange>> results_;
    std::size_t taken_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Win32PortWatch, ACommNameDefinedAndRemovedIsOneArrivalAndOneRemoval) {
    std::string error;
    auto watch = plat::OpenPortWatch(&error);
    ASSERT_TRUE(watch) << error;
    EXPECT_EQ(watch->Sources(), std::vector<std::string>{"devicechange"});

    Waiter waiter(*watch);
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"COM231", L"\\Device\\Null"));
    auto arrived = waiter.Next(TellDevicesChanged);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_TRUE(arrived[0].Arrived);
    EXPECT_EQ(arrived[0].Number, 231);
    EXPECT_EQ(arrived[0].Source, "devicechange");

    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION |
                                     DDD_EXACT_MATCH_ON_REMOVE,
                                 L"COM231", L"\\Device\\Null"));
    auto gone = waiter.Next(TellDevicesChanged);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_FALSE(gone[0].Arrived);
    EXPECT_EQ(gone[0].Number, 231);

    // Nothing changed: the message alone brings no line, and an interrupt ends the wait.
    auto none = waiter.Next([&watch] {
        TellDevicesChanged();
        watch->Interrupt();
    });
    EXPECT_TRUE(none.empty());
}

}  // namespace
