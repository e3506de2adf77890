// A USB request that completes on another thread, as the usbfs device's reaper completes
// them, must wake its own waiter only: the record it completes is the caller's again as soon
// as the result is in it, and the caller may already have given it the next request's event.
#include <condition_variable>
#include <cstring>
#include <thread>

#include "GarminTestSupport.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimUsb.h"
#include "platform/TestHooks.h"
#include "ui/ApplicationWait.h"

namespace {

using namespace std::chrono_literals;
const std::string DevicePath = "/dev/bus/usb/001/005";

std::string SimReply() { return plat::sim::SimGarminUsb::Packet(0, 6, "unit"); }

// Writes complete at once on a thread of their own; an interrupt read stays pending until
// the test answers it or it is cancelled.
class ThreadedUnit : public plat::KernelObject {
public:
    ~ThreadedUnit() override { JoinAll(); }

    bool Write(const void*, plat::DWORD count, plat::DWORD*, plat::OVERLAPPED* ov) override {
        const plat::HANDLE event = Start(ov);
        std::unique_lock<std::mutex> lock(m_);
        threads_.emplace_back([ov, event, count] { Finish(ov, event, 0, count); });
        // The caller finds the result already there when it looks.
        if (holdWrite_) cv_.wait(lock, [this] { return published_; });
        return plat::FailWith(plat::ERROR_IO_PENDING);
    }

    bool IoControl(plat::DWORD, const void*, plat::DWORD, void* out, plat::DWORD outSize,
                   plat::DWORD*, plat::OVERLAPPED* ov) override {
        const plat::HANDLE event = Start(ov);
        std::lock_guard<std::mutex> lock(m_);
        read_ = {ov, event, out, outSize};
        readSubmitted_ = true;
        cv_.notify_all();
        return plat::FailWith(plat::ERROR_IO_PENDING);
    }

    bool Cancel() override {
        Pending r;
        {
            std::lock_guard<std::mutex> lock(m_);
            r = read_;
            read_ = {};
        }
        if (r.ov) Finish(r.ov, r.event, plat::ERROR_OPERATION_ABORTED, 0);
        return true;
    }

    // Completes the pending read with `bytes`, from another thread, after `delay`.
    void AnswerLater(const std::string& bytes, std::chrono::milliseconds delay) {
        std::lock_guard<std::mutex> lock(m_);
        threads_.emplace_back([this, bytes, delay] {
            std::this_thread::sleep_for(delay);
            Pending r;
            {
                std::lock_guard<std::mutex> inner(m_);
                r = read_;
                read_ = {};
            }
            if (!r.ov) return;
            std::memcpy(r.destination, bytes.data(), std::min<std::size_t>(bytes.size(), r.size));
            Finish(r.ov, r.event, 0, static_cast<plat::DWORD>(bytes.size()));
        });
    }

    plat::HANDLE ReadEvent() {
        std::lock_guard<std::mutex> lock(m_);
        return read_.event;
    }

    bool ReadOutstanding() {
        std::lock_guard<std::mutex> lock(m_);
        return read_.ov != nullptr;
    }

    // The next write returns only once the completion hook reported its result stored.
    void HoldNextWrite() {
        std::lock_guard<std::mutex> lock(m_);
        holdWrite_ = true;
    }
    // For the completion hook: the write's result is in its record.
    void Published() {
        std::lock_guard<std::mutex> lock(m_);
        published_ = true;
        cv_.notify_all();
    }
    bool WaitForRead(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, limit, [this] { return readSubmitted_; });
    }

    void JoinAll() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    struct Pending {
        plat::OVERLAPPED* ov = nullptr;
        plat::HANDLE event = 0;
        void* destination = nullptr;
        plat::DWORD size = 0;
    };
    static plat::HANDLE Start(plat::OVERLAPPED* ov) {
        ov->Internal = plat::STATUS_PENDING;
        ov->InternalHigh = 0;
        return ov->hEvent;
    }
    static void Finish(plat::OVERLAPPED* ov, plat::HANDLE event, plat::DWORD error,
                       plat::DWORD bytes) {
        plat::CompleteOverlapped(ov, event, error, bytes);
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::thread> threads_;
    Pending read_;
    bool holdWrite_ = false;
    bool published_ = false;
    bool readSubmitted_ = false;
};

class UsbCompletion : public ::testing::Test {
protected:
    void SetUp() override {
        sim.AddDevice(DevicePath, [this](plat::DWORD&) { return unit; });
        usb.GarminUsbHandle =
            plat::CreateFile(DevicePath, plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                             plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
        ASSERT_NE(usb.GarminUsbHandle, plat::INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        plat::SetCompletionHook(nullptr);
        usb.CloseGarminUsb();
        unit->JoinAll();
        usb.GarminBulkMode = false;
    }

    garmintest::RecordingFrontEnd frontEnd;
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    std::shared_ptr<ThreadedUnit> unit = std::make_shared<ThreadedUnit>();
    TGarminUsbTransport usb{ui::ApplicationWait()};
    TGarminLink garmin{usb};
};

// The write's completion stops between storing its result and signalling; meanwhile the
// caller takes the result, drops the write's event and starts a read with a new one. The
// late signal must not end that read before its answer has come.
TEST_F(UsbCompletion, ALateSignalOfTheLastRequestDoesNotEndTheNextOne) {
    std::atomic<bool> first{true};
    unit->HoldNextWrite();
    plat::SetCompletionHook([this, &first] {
        if (!first.exchange(false)) return;
        unit->Published();
        unit->WaitForRead(5s);
        // The answer comes well after the stray signal would have ended the wait.
        unit->AnswerLater(SimReply(), 300ms);
    });
    garmin.SendGarminPacket(GarminUsbStartPacket);
    GarminUsbArea area{};
    std::int32_t count = -1;
    EXPECT_EQ(usb.ReadGarminUsb(count, area), 0);
    EXPECT_EQ(count, static_cast<std::int32_t>(SimReply().size()));
    EXPECT_FALSE(unit->ReadOutstanding());
}

// Should an event be signalled while its request is still under way, the request is still
// pending: it is cancelled and waited for, never left to write into a buffer that is gone.
TEST_F(UsbCompletion, AnEarlyWakeCancelsTheRequestBeforeTheReadReturns) {
    std::thread stray([this] {
        ASSERT_TRUE(unit->WaitForRead(5s));
        plat::SetEvent(unit->ReadEvent());
    });
    GarminUsbArea area{};
    std::int32_t count = -1;
    const std::int32_t status = usb.ReadGarminUsb(count, area);
    stray.join();
    EXPECT_NE(status, 0);
    EXPECT_FALSE(unit->ReadOutstanding());
}

}  // namespace
