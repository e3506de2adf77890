// The serial component against the in-process serial device: line events, settings as the
// driver sees them, buffer limits, hand-overs inside Close.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "commport/CommPort.h"
#include "platform/sim/SimSerial.h"

using namespace cptest;
using plat::sim::SimSerialPeer;

namespace {

std::string Pattern(std::size_t from, std::size_t count) {
    std::string s(count, '\0');
    for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<char>((from + i) % 251);
    return s;
}

class SimPortTest : public ::testing::Test {
protected:
    void SetUp() override { ui::Application().SetFrontEnd(&frontEnd); }
    void TearDown() override {
        CloseWithoutHandlers(port);
        ui::Application().SetFrontEnd(nullptr);
    }

    plat::sim::SimBackend backend;
    plat::sim::ScopedBackend scoped{backend};
    std::shared_ptr<SimSerialPeer> peer = plat::sim::AddSimSerialPort(backend, 1);
    RecordingFrontEnd frontEnd;
    TCommPort port{nullptr};
};

TEST_F(SimPortTest, OpensTheNumberedDeviceOnce) {
    for (int n : {10, 40}) plat::sim::AddSimSerialPort(backend, n);
    int opens = 0;
    port.OnOpen = [&](ui::TObject* sender) {
        EXPECT_EQ(sender, &port);
        EXPECT_TRUE(port.Connected());
        ++opens;
    };
    ASSERT_TRUE(port.Open());
    port.Open();
    EXPECT_EQ(backend.OpenedNames(), std::vector<std::string>{"\\\\.\\COM1"});
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(peer->Opens(), 1);

    for (cpTComNumber n : {cnCOM10, cnCOM40}) {
        port.Close();
        port.SetComNumber(n);
        ASSERT_TRUE(port.Open());
    }
    EXPECT_EQ(backend.OpenedNames(),
              (std::vector<std::string>{"\\\\.\\COM1", "\\\\.\\COM10", "\\\\.\\COM40"}));
    EXPECT_FALSE(peer->IsOpen());
    EXPECT_TRUE(frontEnd.messages.empty());
}

// Whichever step of Open fails, Open tells which, with the system's code, and shows nothing
// (the application decides that); no worker keeps running, the device is closed, and the next
// open works.
TEST_F(SimPortTest, AFailedStepIsReportedWithItsCodeAndLeavesNothingHalfOpen) {
    using Call = SimSerialPeer::Call;
    ASSERT_TRUE(port.Open());  // a first run, so that the thread count below is settled
    port.Close();
    const int threads = SettledThreadCount();
    int opens = 0;
    port.OnOpen = [&](ui::TObject*) { ++opens; };
    plat::HANDLE holder = plat::INVALID_HANDLE_VALUE;
    auto fail = [&](Call call, plat::DWORD error, int nth = 1) {
        return [=, this] { peer->FailCall(call, error, nth); };
    };
    auto failStart = [](int nth) { return [nth] { ui::TThread::FailStart(nth); }; };
    const struct {
        const char* what;
        std::function<void()> arm;
        TCommStep step;
        plat::DWORD code;
    } cases[] = {
        {"held by another opener",
         [&] {
             holder = plat::CreateFile(plat::sim::ComName(1),
                                       plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                       plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
         },
         TCommStep::OpenDevice, plat::ERROR_ACCESS_DENIED},
        {"queue sizes", fail(Call::Setup, plat::ERROR_INVALID_PARAMETER), TCommStep::QueueSizes,
         plat::ERROR_INVALID_PARAMETER},
        {"time-outs", fail(Call::SetTimeouts, plat::ERROR_GEN_FAILURE), TCommStep::Timeouts,
         plat::ERROR_GEN_FAILURE},
        {"rate", fail(Call::SetState, plat::ERROR_INVALID_PARAMETER), TCommStep::LineSettings,
         plat::ERROR_INVALID_PARAMETER},
        {"parity, not read", fail(Call::GetState, plat::ERROR_NOT_SUPPORTED, 2),
         TCommStep::LineSettings, plat::ERROR_NOT_SUPPORTED},
        {"data bits", fail(Call::SetState, plat::ERROR_GEN_FAILURE, 4), TCommStep::LineSettings,
         plat::ERROR_GEN_FAILURE},
        // The status worker runs by then.
        {"event mask", fail(Call::SetMask, plat::ERROR_GEN_FAILURE), TCommStep::EventMask,
         plat::ERROR_GEN_FAILURE},
        {"status worker", failStart(1), TCommStep::Workers, plat::ERROR_NOT_ENOUGH_MEMORY},
        {"read worker", failStart(2), TCommStep::Workers, plat::ERROR_NOT_ENOUGH_MEMORY},
        {"write worker", failStart(3), TCommStep::Workers, plat::ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        const TCommOutcome outcome = port.Open();
        ui::TThread::FailStart(0);
        if (holder != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(holder);
        holder = plat::INVALID_HANDLE_VALUE;
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.failed, c.step);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_FALSE(port.Connected());
        EXPECT_FALSE(peer->IsOpen());
        EXPECT_EQ(ThreadCountOnce(threads), threads);
        EXPECT_EQ(port.WriteString("x"), 0u);
        EXPECT_EQ(opens, 0);

        const TCommOutcome next = port.Open();
        EXPECT_TRUE(next);
        EXPECT_EQ(next.failed, TCommStep::None);
        EXPECT_EQ(next.code, 0u);
        EXPECT_TRUE(peer->IsOpen());
        port.Close();
        opens = 0;
    }
    EXPECT_TRUE(frontEnd.messages.empty());
}

// A buffer size the machine cannot give fails the open at its first step, not with a crash.
TEST_F(SimPortTest, ABufferTheMachineCannotGiveFailsTheOpen) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator ends the process on an allocation it cannot make";
#else
    // The address space is capped a little above what the process has mapped, so that an
    // in-buffer of 3.75 GiB cannot be had on any machine.
    std::size_t mappedKiB = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) mappedKiB = std::stoul(line.substr(7));
    ASSERT_GT(mappedKiB, 0u);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    const rlim_t cap = (mappedKiB + 256 * 1024) * 1024;
    if (capped.rlim_cur == RLIM_INFINITY || capped.rlim_cur > cap) capped.rlim_cur = cap;
    port.SetInBuffSize(0xF0000000u);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &capped), 0);
    const TCommOutcome outcome = port.Open();
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);

    EXPECT_EQ(outcome.failed, TCommStep::Buffers);
    EXPECT_EQ(outcome.code, plat::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(peer->Opens(), 0);  // the device is not even tried
    EXPECT_TRUE(frontEnd.messages.empty());
    port.SetInBuffSize(4096);
    EXPECT_TRUE(port.Open());
#endif
}

// A driver holding more than the component's buffer leaves no room now; it is not a
// licence to write without end.
TEST_F(SimPortTest, ADriverQueueLargerThanTheBufferTakesNothingMore) {
    peer->SetDriverOutQueue(5000);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.WriteString("abc"), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(peer->WrittenCount(), 0u);
    peer->SetDriverOutQueue(0);
    for (int i = 0; i < 200 && peer->WrittenCount() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(peer->TakeWritten(), "abc");
}

TEST_F(SimPortTest, SettingsReachTheDriver) {
    port.SetParity(paOdd);
    port.SetInBuffSize(1000);
    port.SetOutBuffSize(500);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(peer->InQueueSize(), 1000u);
    EXPECT_EQ(peer->OutQueueSize(), 500u);
    auto states = peer->StatesSet();
    ASSERT_EQ(states.size(), 4u);  // rate, parity, stop bits, data bits
    EXPECT_EQ(states[0].BaudRate, 4800u);
    EXPECT_EQ(states[0].Flags, 0x1011u);
    EXPECT_EQ(states.back().Flags, 0x1011u);
    EXPECT_EQ(states.back().Parity, plat::ODDPARITY);
    EXPECT_EQ(states.back().StopBits, plat::ONESTOPBIT);
    EXPECT_EQ(states.back().ByteSize, 8);

    // Parity, stop bits and data bits keep the flags word the driver reports...
    plat::DCB driver = peer->State();
    driver.Flags = 0x0001;
    driver.XonLim = 77;
    peer->SetDriverState(driver);
    port.SetStopBits(sb1_5);
    port.SetDataBits(db5);
    EXPECT_EQ(peer->State().Flags, 0x0001u);
    EXPECT_EQ(peer->State().StopBits, plat::ONE5STOPBITS);
    EXPECT_EQ(peer->State().ByteSize, 5);
    // ...the rate writes its own again; the rest of the block stays as the driver had it.
    port.SetBaudRate(br128000);
    EXPECT_EQ(peer->State().Flags, 0x1011u);
    EXPECT_EQ(peer->State().BaudRate, 128000u);
    EXPECT_EQ(peer->State().XonLim, 77);

    // A setting the driver does not take is reported, with its code; the port stays open.
    peer->FailCall(SimSerialPeer::Call::SetState, plat::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(port.SetParity(paEven));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(peer->State().Parity, plat::ODDPARITY);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.SetParity(paOdd));

    // Buffer sizes cannot change while open, nor later through such a write.
    port.SetInBuffSize(10);
    port.SetOutBuffSize(10);
    port.Close();
    EXPECT_EQ(port.InBuffSize(), 1000u);
    EXPECT_EQ(port.OutBuffSize(), 500u);
    const std::size_t before = peer->StatesSet().size();
    EXPECT_TRUE(port.SetBaudRate(br9600));  // closed: stored only
    EXPECT_TRUE(port.SetDataBits(db7));
    EXPECT_EQ(peer->StatesSet().size(), before);
    EXPECT_EQ(port.BaudRate(), br9600);
    EXPECT_TRUE(frontEnd.messages.empty());
}

TEST_F(SimPortTest, FullTransmitBufferTakesWhatFits) {
    peer->SetWriteCapacity(0);  // the line does not drain
    ASSERT_TRUE(port.Open());
    const std::string first = Pattern(0, 4000);
    const std::string text(100, 'x');
    EXPECT_EQ(port.WriteBuf(first.data(), 4000), 4000u);
    EXPECT_EQ(port.WriteString(text), 96u);
    EXPECT_EQ(port.WriteString("y"), 0u);
    EXPECT_EQ(port.WriteString(""), 0u);

    peer->SetWriteCapacity(SimSerialPeer::kUnlimited);
    ASSERT_TRUE(PumpUntil([&] { return peer->WrittenCount() >= 4096; }, 3000));
    EXPECT_EQ(peer->TakeWritten(), first + text.substr(0, 96));

    // PurgeOut drops what waits.
    peer->SetWriteCapacity(0);
    Pump(150);
    EXPECT_EQ(port.WriteString("dropped"), 7u);
    port.PurgeOut();
    peer->SetWriteCapacity(SimSerialPeer::kUnlimited);
    Pump(250);
    EXPECT_EQ(peer->TakeWritten(), "");
}

TEST_F(SimPortTest, EventsOfOneWaitRunInTheirOrder) {
    peer->SetModemStatusWorks(false);  // no start notification
    std::vector<std::string> order;
    int never = 0;
    std::int32_t errors = -1;
    auto note = [&](const char* name) {
        return [&order, name](ui::TObject*) { order.push_back(name); };
    };
    port.OnBreakSignal = note("break");
    port.OnCTSSignal = note("cts");
    port.OnDSRSignal = note("dsr");
    port.OnErrorSignal = [&](ui::TObject*, std::int32_t e) {
        order.push_back("error");
        errors = e;
    };
    port.OnRingSignal = note("ring");
    port.OnRLSDSignal = note("rlsd");
    port.OnTxEmptySignal = note("txempty");
    port.OnDTRSignal = port.OnRxDSignal = port.OnTxDSignal = [&](ui::TObject*) { ++never; };
    ASSERT_TRUE(port.Open());
    ASSERT_EQ(peer->Mask(), 0x1FDu);

    peer->PostEvents(plat::EV_TXEMPTY | plat::EV_RLSD | plat::EV_RING | plat::EV_ERR |
                         plat::EV_DSR | plat::EV_CTS | plat::EV_BREAK,
                     plat::CE_FRAME);
    ASSERT_TRUE(PumpUntil([&] { return order.size() >= 7; }, 3000));
    Pump(250);
    EXPECT_EQ(order, (std::vector<std::string>{"break", "cts", "dsr", "error", "ring", "rlsd",
                                               "txempty"}));
    // The read and write workers' error queries clear the driver's flags too, so the status
    // worker may find them gone.
    EXPECT_TRUE(errors == static_cast<std::int32_t>(plat::CE_FRAME) || errors == 0) << errors;

    // Modem-line changes, errors and breaks, with every handler assigned.
    order.clear();
    peer->SetModemLines(plat::MS_RLSD_ON);
    peer->InjectBreak();
    port.WriteString("w");
    ASSERT_TRUE(PumpUntil([&] { return order.size() >= 3; }, 3000));
    EXPECT_EQ(never, 0);
}

TEST_F(SimPortTest, LineHandlersRunOnceAfterOpen) {
    peer->SetModemLines(plat::MS_CTS_ON | plat::MS_DSR_ON);
    int cts = 0, dsr = 0, ring = 0, rlsd = 0, never = 0;
    port.OnCTSSignal = [&](ui::TObject*) { ++cts; };
    port.OnDSRSignal = [&](ui::TObject*) { ++dsr; };
    port.OnRingSignal = [&](ui::TObject*) { ++ring; };
    port.OnRLSDSignal = [&](ui::TObject*) { ++rlsd; };
    port.OnDTRSignal = port.OnRxDSignal = port.OnTxDSignal = [&](ui::TObject*) { ++never; };
    const double start = NowMs();
    ASSERT_TRUE(port.Open());
    // Open does not serve hand-overs while it waits for the status worker to start.
    std::printf("[ figures  ] Open with line handlers assigned took %.0f ms\n", MsSince(start));
    ASSERT_TRUE(PumpUntil([&] { return cts && dsr && ring && rlsd; }, 3000));
    Pump(300);
    EXPECT_EQ(cts, 1);
    EXPECT_EQ(dsr, 1);
    EXPECT_EQ(ring, 1);
    EXPECT_EQ(rlsd, 1);
    EXPECT_TRUE(port.CTSOn());
    EXPECT_TRUE(port.DSROn());
    EXPECT_FALSE(port.RingOn());

    peer->SetModemLines(plat::MS_DSR_ON | plat::MS_RING_ON);
    ASSERT_TRUE(PumpUntil([&] { return cts == 2 && ring == 2; }, 3000));
    EXPECT_FALSE(port.CTSOn());
    EXPECT_TRUE(port.RingOn());
    EXPECT_EQ(dsr, 1);
    EXPECT_EQ(never, 0);

    port.Close();
    EXPECT_FALSE(port.RingOn());
    EXPECT_FALSE(port.RLSDOn());
}

TEST_F(SimPortTest, PendingHandOverRunsInsideClose) {
    bool closing = false;
    std::string got;
    int calls = 0, callsOutsideClose = 0;
    port.OnDataAvail = [&](ui::TObject*, std::int32_t) {
        ++calls;
        if (!closing) ++callsOutsideClose;
        EXPECT_TRUE(port.Connected());
        char buf[16];
        got.append(buf, port.ReadBuf(buf, sizeof buf));
    };
    ASSERT_TRUE(port.Open());
    peer->Send("xyz");
    // The read worker takes the bytes and then blocks handing the event over: this thread
    // does not pump.
    ASSERT_TRUE(HandOverQueued());
    ASSERT_EQ(peer->InQueue(), 0u);
    closing = true;
    port.Close();
    closing = false;
    EXPECT_GE(calls, 1);
    EXPECT_EQ(callsOutsideClose, 0);
    EXPECT_EQ(got, "xyz");
    EXPECT_FALSE(port.Connected());
}

TEST_F(SimPortTest, HandlerClearedBeforeItsHandOverRunsIsNotCalled) {
    int calls = 0;
    port.OnDataAvail = [&](ui::TObject*, std::int32_t) { ++calls; };
    ASSERT_TRUE(port.Open());
    peer->Send("a");
    // Cleared while its hand-over waits: the case this is about.
    ASSERT_TRUE(HandOverQueued());
    port.OnDataAvail = nullptr;
    Pump(300);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(port.CharReady());
}

TEST_F(SimPortTest, FullReceiveBufferKeepsEveryByte) {
    std::int32_t count = 0;
    port.OnDataAvail = [&](ui::TObject*, std::int32_t c) { count = c; };
    ASSERT_TRUE(port.Open());
    const std::string sent = Pattern(0, 5000);
    peer->Send(sent);
    ASSERT_TRUE(PumpUntil([&] { return count == 4096; }, 3000));
    Pump(300);
    EXPECT_EQ(count, 4096);
    EXPECT_EQ(peer->InQueue(), 5000u - 4096u);  // the rest waits in the driver

    std::string got(1000, '\0');
    ASSERT_EQ(port.ReadBuf(got.data(), 1000), 1000u);
    ASSERT_TRUE(PumpUntil([&] { return peer->InQueue() == 0 && count == 4000; }, 3000));
    std::string rest(5000, '\0');
    ASSERT_EQ(port.ReadBuf(rest.data(), 5000), 4000u);
    rest.resize(4000);
    EXPECT_EQ(got + rest, sent);
    EXPECT_FALSE(port.CharReady());
}

TEST_F(SimPortTest, FloodingPeerStaysInsideTheBuffers) {
    port.SetInBuffSize(16);
    port.SetOutBuffSize(8);
    ASSERT_TRUE(port.Open());
    std::atomic<bool> stop{false};
    std::size_t sent = 0;
    std::thread flood([&] {
        std::size_t chunk = 1;
        while (!stop) {
            peer->Send(Pattern(sent, chunk));
            sent += chunk;
            chunk = chunk % 61 + 1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::string got, accepted;
    const double start = NowMs();
    for (std::uint32_t i = 0; MsSince(start) < 800; ++i) {
        char buf[32];
        got.append(buf, port.ReadBuf(buf, i % 20 + 1));
        const std::string text = Pattern(accepted.size(), i % 13);
        accepted += text.substr(0, port.WriteString(text));
        Pump(2);
    }
    stop = true;
    flood.join();
    port.Close();
    std::printf("[ figures  ] flood: %zu bytes sent, %zu taken, %zu written\n", sent, got.size(),
                accepted.size());
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got, Pattern(0, got.size()));  // in order, nothing lost or overwritten
    EXPECT_EQ(peer->TakeWritten(), accepted.substr(0, peer->WrittenCount()));
}

TEST_F(SimPortTest, ZeroSizeBuffersWork) {
    port.SetInBuffSize(0);
    port.SetOutBuffSize(0);
    ASSERT_TRUE(port.Open());
    port.SetInBuffSize(4096);  // open: ignored, also with no buffer there
    peer->Send("abc");
    EXPECT_EQ(port.WriteString("abc"), 0u);
    Pump(300);
    EXPECT_FALSE(port.CharReady());
    EXPECT_EQ(port.ReadChar(), -1);
    EXPECT_EQ(peer->InQueue(), 3u);
    port.Close();
    EXPECT_EQ(port.InBuffSize(), 0u);
}

// A purge between the read worker's count of the driver's queue and its read would leave that
// read waiting for bytes that are gone, holding RxLock, with PurgeIn and Close waiting on it.
TEST_F(SimPortTest, PurgeInAfterTheQueueWasCountedLeavesNoReadWaiting) {
    // The status worker looks at the queue too once bytes arrive; a line event's hand-over
    // that this thread does not serve yet holds it, so the read worker's count is the first.
    peer->SetModemStatusWorks(false);  // no start notification
    port.OnCTSSignal = [](ui::TObject*) {};
    ASSERT_TRUE(port.Open());
    peer->SetModemLines(plat::MS_CTS_ON);
    ASSERT_TRUE(HandOverQueued());

    // Right after the count, PurgeIn starts on its own thread and gets time to finish.
    std::future<void> purged;
    std::promise<void> counted;
    std::atomic<bool> fired{false};
    peer->SetQueryHook([&](SimSerialPeer&, const plat::COMSTAT& stat) {
        if (stat.cbInQue == 0 || fired.exchange(true)) return;
        purged = std::async(std::launch::async, [&] { port.PurgeIn(); });
        purged.wait_for(std::chrono::milliseconds(200));
        counted.set_value();
    });
    peer->Send("12345");
    const bool hit = counted.get_future().wait_for(std::chrono::seconds(5)) ==
                     std::future_status::ready;
    EXPECT_TRUE(hit) << "the read worker never counted the bytes";
    // Ends a read left waiting, so that the threads and the test can finish.
    auto unstick = [&] { peer->Send("unstick"); };
    // Failure bounds, not timings: a read left waiting never ends by itself.
    if (hit && purged.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "PurgeIn waits for ever";
        unstick();
    }
    if (hit) purged.get();
    EXPECT_FALSE(port.CharReady());  // the bytes came before the purge
    EXPECT_EQ(peer->InQueue(), 0u);

    auto closed = std::async(std::launch::async, [&] { port.Close(); });
    auto closeEnded = [&] {
        return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // This thread serves the line event's hand-over, which Close waits for as well.
    if (!PumpUntil(closeEnded, 10000)) {
        ADD_FAILURE() << "Close waits for ever on a read of purged bytes";
        unstick();
        PumpUntil(closeEnded, 10000);
    }
    closed.get();
    peer->SetQueryHook(nullptr);
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(peer->IsOpen());
}

TEST_F(SimPortTest, VanishedDeviceClosesPromptly) {
    int rlsd = 0;
    port.OnRLSDSignal = [&](ui::TObject*) { ++rlsd; };
    peer->SetModemStatusWorks(false);
    ASSERT_TRUE(port.Open());
    peer->SetModemLines(plat::MS_RLSD_ON);
    ASSERT_TRUE(PumpUntil([&] { return rlsd == 1; }, 3000));
    peer->Vanish();
    port.WriteString("lost");
    const double cpuBefore = CpuSeconds();
    Pump(500);
    std::printf("[ figures  ] vanished sim device: %.3f s CPU in 500 ms\n", CpuSeconds() - cpuBefore);
    EXPECT_EQ(rlsd, 1);  // no stale events
    const double start = NowMs();
    port.Close();
    EXPECT_LT(MsSince(start), 2000);
    const TCommOutcome reopened = port.Open();
    EXPECT_EQ(reopened.failed, TCommStep::OpenDevice);
    EXPECT_EQ(reopened.code, plat::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(frontEnd.messages.empty());
}

// A serial device whose failed waits leave the caller's mask as its last successful wait set
// it, as a backend may: the port must not take those events for new ones.
class StaleMaskDevice : public plat::KernelObject {
public:
    explicit StaleMaskDevice(std::shared_ptr<plat::KernelObject> inner) : inner_(std::move(inner)) {}

    // Both on the status worker; the other workers' results pass through untouched.
    bool WaitEvent(plat::DWORD* mask, plat::OVERLAPPED* ov) override {
        waitMask_ = mask;
        waitOv_ = ov;
        return Leave(inner_->WaitEvent(mask, ov));
    }
    bool OverlappedResult(plat::OVERLAPPED* ov, plat::DWORD* bytes, bool wait) override {
        const bool ok = inner_->OverlappedResult(ov, bytes, wait);
        return ov == waitOv_.load() ? Leave(ok) : ok;
    }

    void OnClose() override { inner_->OnClose(); }
    bool Read(void* b, plat::DWORD c, plat::DWORD* r, plat::OVERLAPPED* ov) override {
        return inner_->Read(b, c, r, ov);
    }
    bool Write(const void* b, plat::DWORD c, plat::DWORD* w, plat::OVERLAPPED* ov) override {
        return inner_->Write(b, c, w, ov);
    }
    bool Cancel() override { return inner_->Cancel(); }
    bool Setup(plat::DWORD in, plat::DWORD out) override { return inner_->Setup(in, out); }
    bool SetTimeouts(const plat::COMMTIMEOUTS& t) override { return inner_->SetTimeouts(t); }
    bool GetState(plat::DCB* dcb) override { return inner_->GetState(dcb); }
    bool SetState(const plat::DCB& dcb) override { return inner_->SetState(dcb); }
    bool SetMask(plat::DWORD mask) override { return inner_->SetMask(mask); }
    bool ClearError(plat::DWORD* e, plat::COMSTAT* stat) override {
        return inner_->ClearError(e, stat);
    }
    bool ModemStatus(plat::DWORD* status) override { return inner_->ModemStatus(status); }
    bool Purge(plat::DWORD flags) override { return inner_->Purge(flags); }

private:
    bool Leave(bool ok) {
        const plat::DWORD error = plat::GetLastError();
        if (ok && waitMask_) last_ = *waitMask_;
        if (!ok && waitMask_ && error != plat::ERROR_IO_PENDING &&
            error != plat::ERROR_IO_INCOMPLETE)
            *waitMask_ = last_;
        plat::SetLastError(error);
        return ok;
    }

    std::shared_ptr<plat::KernelObject> inner_;
    std::atomic<plat::OVERLAPPED*> waitOv_{nullptr};
    plat::DWORD* waitMask_ = nullptr;
    plat::DWORD last_ = 0;
};

TEST(SimPortStaleMask, NoLineEventIsHandedOutAfterAFailedWait) {
    plat::sim::SimBackend devices;
    std::shared_ptr<SimSerialPeer> peer = plat::sim::AddSimSerialPort(devices, 1);
    plat::sim::SimBackend backend;
    backend.AddDevice(plat::sim::ComName(1), [&devices](plat::DWORD& error) {
        auto inner = devices.OpenDevice(plat::sim::ComName(1), 0, 0, 0, error);
        return inner ? std::make_shared<StaleMaskDevice>(inner)
                     : std::shared_ptr<plat::KernelObject>();
    });
    plat::sim::ScopedBackend scoped{backend};
    RecordingFrontEnd frontEnd;
    ui::Application().SetFrontEnd(&frontEnd);
    {
        TCommPort port{nullptr};
        int rlsd = 0;
        port.OnRLSDSignal = [&](ui::TObject*) { ++rlsd; };
        peer->SetModemStatusWorks(false);  // no start notification
        ASSERT_TRUE(port.Open());
        peer->SetModemLines(plat::MS_RLSD_ON);
        ASSERT_TRUE(PumpUntil([&] { return rlsd == 1; }, 3000));
        // Every wait fails from now on; the status worker retries every 100 ms.
        peer->Vanish();
        Pump(600);
        EXPECT_EQ(rlsd, 1);
        CloseWithoutHandlers(port);
    }
    ui::Application().SetFrontEnd(nullptr);
}

}  // namespace
