// The in-process serial device reads as a driver with no time-outs set: a read for more than
// has arrived takes what is there and waits for the rest, and whatever ends it instead
// releases whoever waits on it.
#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"

namespace {

using namespace plat;

class SimSerialRead : public ::testing::Test {
protected:
    void SetUp() override { Open(1); }
    void TearDown() override {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        CloseHandle(ov.hEvent);
    }
    void Open(int n) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        peer = sim::AddSimSerialPort(backend, n);
        h = CreateFile(sim::ComName(n), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        if (!ov.hEvent) ov.hEvent = CreateEvent(true, false);
        SetEvent(ov.hEvent);  // left signalled: the read must reset it
    }

    sim::SimBackend backend;
    sim::ScopedBackend scoped{backend};
    std::shared_ptr<sim::SimSerialPeer> peer;
    HANDLE h = INVALID_HANDLE_VALUE;
    OVERLAPPED ov;
    char buf[8] = {};
};

TEST_F(SimSerialRead, AReadForNoMoreThanHasArrivedCompletesAtOnce) {
    peer->Send("abcd");
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buf, 3, &got, &ov));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(peer->InQueue(), 1u);
}

TEST_F(SimSerialRead, AReadForMoreWaitsUntilTheRestArrives) {
    peer->Send("ab");
    DWORD got = 99;
    ASSERT_FALSE(ReadFile(h, buf, 5, &got, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(ov.Internal, STATUS_PENDING);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(peer->InQueue(), 0u);  // taken by the read, no longer the driver's
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, false));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // A clear without abort drops queued bytes, not the read.
    ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    EXPECT_EQ(ov.Internal, STATUS_PENDING);

    bool ok = false;
    DWORD waited = 0;
    std::thread waiter([&] { ok = GetOverlappedResult(h, &ov, &waited, true); });
    peer->Send("c");
    peer->Send("defg");
    waiter.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(waited, 5u);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(peer->InQueue(), 2u);  // past the read's end: queued again
}

// Nothing can wait for ever on a purged, closed or vanished device.
TEST_F(SimSerialRead, AbortPurgeCloseAndVanishEndAWaitingRead) {
    enum End { Purge, Close, Vanish };
    const struct {
        End end;
        const char* name;
        DWORD error;
    } cases[] = {{Purge, "purge", ERROR_OPERATION_ABORTED},
                 {Close, "close", ERROR_OPERATION_ABORTED},
                 {Vanish, "vanish", ERROR_GEN_FAILURE}};
    int n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (n > 1) Open(n);
        ++n;
        peer->Send("xy");
        DWORD got = 0;
        ASSERT_FALSE(ReadFile(h, buf, 4, &got, &ov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        // The waiter may look before or after the end: it must return either way.
        bool ok = true;
        DWORD error = 0, waited = 0;
        std::thread waiter([&, handle = h] {
            ok = GetOverlappedResult(handle, &ov, &waited, true);
            error = GetLastError();
        });
        if (c.end == Purge) {
            EXPECT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
        } else if (c.end == Close) {
            // A waiter that looks after this finds the handle gone.
            CloseHandle(h);
            h = INVALID_HANDLE_VALUE;
        } else {
            peer->Vanish();
        }
        waiter.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(ov.Internal, c.error);
        EXPECT_EQ(ov.InternalHigh, 2u);  // the bytes taken so far
        if (error != ERROR_INVALID_HANDLE) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(waited, 2u);
        }
        EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
        peer->Send("late");  // goes nowhere near the ended read's buffer
        EXPECT_EQ(std::string(buf, 2), "xy");
    }
}

// A wait for line events that fails, whether at once or after it pended, hands back no event,
// whatever the mask held before.
TEST_F(SimSerialRead, AFailedWaitForLineEventsHandsBackNoEvent) {
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_CTS));
    peer->SetModemLines(MS_CTS_ON);
    DWORD mask = 0;
    ASSERT_TRUE(WaitCommEvent(h, &mask, &ov));
    EXPECT_EQ(mask, EV_CTS);

    mask = EV_CTS;
    ASSERT_FALSE(WaitCommEvent(h, &mask, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    peer->Vanish();
    mask = EV_CTS;
    DWORD bytes = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, true));
    EXPECT_EQ(mask, 0u);

    mask = EV_CTS;
    EXPECT_FALSE(WaitCommEvent(h, &mask, &ov));
    EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(mask, 0u);
}

}  // namespace
