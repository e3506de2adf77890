// The port watch of the Windows build under Wine, as far as Wine lets ports come and go.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PortWatch.h"

namespace {

HWND WatchWindow() {
    const wchar_t* const watchClass = L"QuorvanePortWatch";
    HWND w = FindWindowW(watchClass, nullptr);
    return w ? w : FindWindowExW(HWND_MESSAGE, nullptr, watchClass, nullptr);
}

// The notice of a Garmin USB receiver's interface arriving or going, as Windows sends it.
void TellGarmin(bool arrived, const wchar_t* name) {
    struct {
        DEV_BROADCAST_DEVICEINTERFACE_W record;
        wchar_t rest[64];
    } notice{};
    notice.record.dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + std::wcslen(name) * sizeof(wchar_t);
    notice.record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    notice.record.dbcc_classguid = {0x2c9c45c2, 0x8e7d, 0x4c08,
                                    {0xa1, 0x2d, 0x81, 0x6b, 0xba, 0xe7, 0x22, 0xc0}};
    std::wcscpy(notice.record.dbcc_name, name);
    if (HWND w = WatchWindow())
        SendMessageW(w, WM_DEVICECHANGE, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                     reinterpret_cast<LPARAM>(&notice));
}

// The message Windows sends when devices come or go. Without a display, as here, the watch
// has a message-only window, which no broadcast reaches: the message goes to it directly.
void TellDevicesChanged() {
    if (HWND w = WatchWindow()) PostMessageW(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

// Waits on one thread of its own, as the window's worker does (Windows hands a window's
// messages to the thread that made it); the test thread acts meanwhile.
class Waiter {
public:
    explicit Waiter(plat::PortWatch& watch) : watch_(watch) {
        thread_ = std::thread([this] {
            while (!stop_) {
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

// Wine names every COM port of a prefix whatever stands behind it, and a name defined on top
// does not change what it reads: arrivals cannot be made here. What can be shown is that the
// watch gets the device-change notice, reads the names again, finds nothing changed, and
// says nothing until it is interrupted.
TEST(Win32PortWatch, ANoticeWithNothingChangedBringsNoneAndAGarminInterfaceComesAndGoesOnce) {
    std::string error;
    auto watch = plat::OpenPortWatch(&error);
    ASSERT_TRUE(watch) << error;
    EXPECT_EQ(watch->Sources(), std::vector<std::string>{"devicechange"});
    Waiter waiter(*watch);
    int acts = 0;
    // Four notices half a second apart, then the interrupt: a notice that brought a change
    // would end the wait before it.
    const auto changes = waiter.Next([&] {
        if (++acts < 5) TellDevicesChanged();
        else watch->Interrupt();
    });
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(acts, 5);

    // A Garmin USB receiver comes, is told again, and goes: one arrival and one removal,
    // with the interface's name and no COM number.
    const wchar_t* const garmin = L"\\\\?\\USB#VID_091E&PID_0003#1234";
    const auto came = waiter.Next([&] { TellGarmin(true, garmin); });
    ASSERT_EQ(came.size(), 1u);
    EXPECT_TRUE(came[0].Arrived);
    EXPECT_TRUE(came[0].GarminUsb);
    EXPECT_EQ(came[0].Number, 0);
    EXPECT_EQ(came[0].Device, "\\\\?\\USB#VID_091E&PID_0003#1234");
    const auto went = waiter.Next([&] {
        TellGarmin(true, garmin);
        TellGarmin(false, garmin);
    });
    ASSERT_EQ(went.size(), 1u);
    EXPECT_FALSE(went[0].Arrived);
    EXPECT_TRUE(went[0].GarminUsb);
}

}  // namespace
