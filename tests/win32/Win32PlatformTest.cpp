// The Windows backend under Wine, in the test's own prefix.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PipePeer.h"
#include "gps/SetupApi.h"
#include "platform/Platform.h"
#include "platform/TestHooks.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"
#include "util/GpsStrings.h"

namespace {

TEST(Win32Platform, AComNumberWithNothingBehindItIsNoPort) {
    // The prefix maps no receiver at COM200, and its overrides leave the machine's own
    // devices out: the open fails, and not in one of the ways a present port does.
    plat::HANDLE h = plat::CreateFile("\\\\.\\COM200", plat::GENERIC_READ | plat::GENERIC_WRITE,
                                      0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    EXPECT_EQ(h, plat::INVALID_HANDLE_VALUE);
    const plat::DWORD error = plat::GetLastError();
    EXPECT_NE(error, plat::ERROR_ACCESS_DENIED);
    EXPECT_NE(error, plat::ERROR_GEN_FAILURE);
    EXPECT_NE(error, plat::ERROR_SHARING_VIOLATION);
}

TEST(Win32Platform, TheProgramFileAndItsFolderUseBackslashes) {
    EXPECT_EQ(plat::PathSeparator(), '\\');
    const std::string program = plat::ProgramPath();
    EXPECT_TRUE(plat::FileExists(program)) << program;
    EXPECT_FALSE(plat::FileExists(ProgramFolder())) << "a folder is not a file";
    EXPECT_EQ(program.rfind(ProgramFolder() + "\\", 0), 0u) << program;
    EXPECT_TRUE(plat::SetCurrentDirectory(ProgramFolder()));
    EXPECT_FALSE(plat::SetCurrentDirectory(ProgramFolder() + "\\no such folder"));
    EXPECT_NE(plat::GetLastError(), 0u);
}

TEST(Win32Platform, DrivesAreListedWithTheirTypesAndTheErrorModeIsTheSystems) {
    char buffer[512] = {};
    plat::DWORD n = plat::GetLogicalDriveStrings(sizeof buffer, buffer);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, sizeof buffer);
    bool sawC = false;
    for (const char* p = buffer; *p; p += std::string(p).size() + 1)
        if (std::string(p) == "C:\\") sawC = true;
    EXPECT_TRUE(sawC);
    EXPECT_EQ(plat::GetDriveType("C:\\"), plat::DRIVE_FIXED);
    // Too small a buffer: the size needed comes back.
    char small[2];
    EXPECT_EQ(plat::GetLogicalDriveStrings(sizeof small, small), n + 1);

    const plat::UINT before = plat::SetErrorMode(plat::SEM_FAILCRITICALERRORS);
    EXPECT_EQ(plat::SetErrorMode(before) & plat::SEM_FAILCRITICALERRORS,
              plat::SEM_FAILCRITICALERRORS);
}

TEST(Win32Platform, TheSystemsSetupApiBindsAndListsNoGarminDevice) {
    ASSERT_TRUE(BindSetupApi()) << SetupApiLibraryName;
    HDEVINFO set = SetupDiGetClassDevsA(&GarminDeviceInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, SETUPAPI_INVALID_HDEVINFO);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = plat::NativeDeviceInterfaceRecords() ? sizeof iface : DeviceInterfaceDataSize32;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GarminDeviceInterfaceClass, 0, &iface));
    SetupDiDestroyDeviceInfoList(set);
    UnbindSetupApi();
}

TEST(Win32Platform, EventsWaitAndTheTickCounterMoves) {
    plat::HANDLE e = plat::CreateEvent(true, false);
    const plat::DWORD start = plat::GetTickCount();
    EXPECT_EQ(plat::WaitForSingleObject(e, 50), plat::WAIT_TIMEOUT);
    EXPECT_GE(plat::GetTickCount() - start, 40u);
    plat::SetEvent(e);
    EXPECT_EQ(plat::WaitForSingleObject(e, 0), plat::WAIT_OBJECT_0);
    plat::CloseHandle(e);
    EXPECT_TRUE(plat::IsMainThread());
}

// ---- overlapped operations against a named pipe ------------------------------------------

// Long enough for any completion on a loaded machine; the operations here end as soon as the
// peer has acted.
constexpr plat::DWORD kCompletionBound = 10000;
constexpr unsigned kPipeBuffer = 4096;

std::string Pattern(std::size_t count) {
    std::string s(count, '\0');
    for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// A client of a pipe of its own, opened through the layer as the units open a device.
class PipeClient : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(server.Ok());
        client = plat::CreateFile(server.Path(), plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                  plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
        ASSERT_NE(client, plat::INVALID_HANDLE_VALUE) << plat::GetLastError();
    }
    void TearDown() override {
        for (plat::HANDLE h : {client, device})
            if (h != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(h);
    }

    pipepeer::PipeServer server{kPipeBuffer};
    plat::HANDLE client = plat::INVALID_HANDLE_VALUE;
    plat::HANDLE device = plat::INVALID_HANDLE_VALUE;  // the pipe device, for the wait
    plat::HANDLE target = plat::INVALID_HANDLE_VALUE;  // the handle the operation runs on
    std::string data;                                  // what the operation moves
    std::string peerGot;
};

struct PendingCase {
    const char* name;
    // Starts the operation on `t.target`: the layer's own result.
    std::function<bool(PipeClient& t, plat::OVERLAPPED* ov, plat::DWORD* n)> start;
    std::function<void(PipeClient& t)> peerActs;
    plat::DWORD bytes;
    std::function<void(PipeClient& t)> check;
};

class PendingOperation : public PipeClient, public ::testing::WithParamInterface<PendingCase> {};

const PendingCase pendingCases[] = {
    {"ReadFile",
     [](PipeClient& t, plat::OVERLAPPED* ov, plat::DWORD* n) {
         t.target = t.client;
         t.data.assign(5, '\0');
         return plat::ReadFile(t.client, t.data.data(), 5, n, ov);
     },
     [](PipeClient& t) { EXPECT_TRUE(t.server.Write("hello")); }, 5,
     [](PipeClient& t) { EXPECT_EQ(t.data, "hello"); }},
    // Far more than the pipe holds: the write waits for the peer to read.
    {"WriteFile",
     [](PipeClient& t, plat::OVERLAPPED* ov, plat::DWORD* n) {
         t.target = t.client;
         t.data = Pattern(64 * kPipeBuffer);
         return plat::WriteFile(t.client, t.data.data(), static_cast<plat::DWORD>(t.data.size()),
                                n, ov);
     },
     [](PipeClient& t) { t.peerGot = t.server.Read(t.data.size()); }, 64 * kPipeBuffer,
     [](PipeClient& t) { EXPECT_TRUE(t.peerGot == t.data) << t.peerGot.size(); }},
    // The client holds the pipe's only instance: a wait for a free one lasts until the
    // server listens on another.
    {"DeviceIoControl",
     [](PipeClient& t, plat::OVERLAPPED* ov, plat::DWORD* n) {
         t.device = plat::CreateFile(pipepeer::PipeDevicePath(), plat::GENERIC_READ,
                                     plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                     plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
         EXPECT_NE(t.device, plat::INVALID_HANDLE_VALUE) << plat::GetLastError();
         t.target = t.device;
         t.data = t.server.WaitRequest();
         return plat::DeviceIoControl(t.device, pipepeer::PipeWaitCode, t.data.data(),
                                      static_cast<plat::DWORD>(t.data.size()), nullptr, 0, n, ov);
     },
     [](PipeClient& t) { EXPECT_TRUE(t.server.ListenAgain()); }, 0, [](PipeClient&) {}},
};

// What ReadGarminUsb does with a request the driver leaves pending: wait on its own event,
// then collect the result without waiting.
TEST_P(PendingOperation, SignalsTheCallersEventOnceThePeerActsAndDeliversItsResult) {
    const PendingCase& c = GetParam();
    plat::OVERLAPPED ov{};
    ov.hEvent = plat::CreateEvent(true, false);
    plat::DWORD n = 12345;
    ASSERT_FALSE(c.start(*this, &ov, &n));
    ASSERT_EQ(plat::GetLastError(), plat::ERROR_IO_PENDING);
    EXPECT_EQ(plat::WaitForSingleObject(ov.hEvent, 0), plat::WAIT_TIMEOUT);
    EXPECT_FALSE(plat::GetOverlappedResult(target, &ov, &n, false));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_IO_INCOMPLETE);

    c.peerActs(*this);
    const plat::DWORD wait = plat::WaitForSingleObject(ov.hEvent, kCompletionBound);
    std::printf("[ figures  ] %s: the wait on the caller's event returned %u\n", c.name,
                static_cast<unsigned>(wait));
    EXPECT_EQ(wait, plat::WAIT_OBJECT_0);
    n = 12345;
    ASSERT_TRUE(plat::GetOverlappedResult(target, &ov, &n, false)) << plat::GetLastError();
    std::printf("[ figures  ] %s: the result without waiting: %u bytes\n", c.name,
                static_cast<unsigned>(n));
    EXPECT_EQ(n, c.bytes);
    c.check(*this);
    plat::CloseHandle(ov.hEvent);
}

INSTANTIATE_TEST_SUITE_P(NamedPipe, PendingOperation, ::testing::ValuesIn(pendingCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PipeClient, AnOperationWithoutAnEventIsWaitedForInItsResult) {
    plat::OVERLAPPED ov{};
    char buffer[5] = {};
    plat::DWORD n = 0;
    ASSERT_FALSE(plat::ReadFile(client, buffer, sizeof buffer, &n, &ov));
    ASSERT_EQ(plat::GetLastError(), plat::ERROR_IO_PENDING);
    ASSERT_TRUE(server.Write("later"));
    ASSERT_TRUE(plat::GetOverlappedResult(client, &ov, &n, true)) << plat::GetLastError();
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::string(buffer, n), "later");
}

// A pipe is no serial port: the wait fails at once, and the mask must not keep what the
// caller's last wait left in it, or the status worker hands those events out again.
TEST_F(PipeClient, AFailedWaitForLineEventsHandsBackNoEvent) {
    plat::OVERLAPPED ov{};
    ov.hEvent = plat::CreateEvent(true, false);
    plat::DWORD mask = plat::EV_CTS | plat::EV_RLSD;
    EXPECT_FALSE(plat::WaitCommEvent(client, &mask, &ov));
    EXPECT_NE(plat::GetLastError(), plat::ERROR_IO_PENDING);
    EXPECT_EQ(mask, 0u);
    plat::CloseHandle(ov.hEvent);
}

// ---- an installed backend beside the system ----------------------------------------------

// The tests run the in-process devices through this same layer, beside the system's own
// handles. A read left pending on one of them signals the caller's event, a system event,
// when its bytes arrive; and a handle of theirs closed a second time is refused, not given to
// the system, which ignores a handle's low bits and would close a handle of its own.
TEST(Win32InstalledBackend, ItsDevicesWorkBesideTheSystemsHandlesAndNeverReachTheSystem) {
    // Enough system handles that some have the values next to the table's.
    std::vector<plat::HANDLE> events;
    for (int i = 0; i < 256; ++i) events.push_back(plat::CreateEvent(true, false));
    plat::sim::SimBackend backend;
    plat::sim::ScopedBackend scoped{backend};
    auto peer = plat::sim::AddSimSerialPort(backend, 3);
    plat::HANDLE port = plat::CreateFile(plat::sim::ComName(3),
                                         plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                         plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    ASSERT_NE(port, plat::INVALID_HANDLE_VALUE);

    plat::OVERLAPPED ov{};
    ov.hEvent = events.front();
    char buffer[4] = {};
    plat::DWORD n = 0;
    ASSERT_FALSE(plat::ReadFile(port, buffer, sizeof buffer, &n, &ov));
    ASSERT_EQ(plat::GetLastError(), plat::ERROR_IO_PENDING);
    peer->Send("abcd");
    EXPECT_EQ(plat::WaitForSingleObject(ov.hEvent, kCompletionBound), plat::WAIT_OBJECT_0);
    ASSERT_TRUE(plat::GetOverlappedResult(port, &ov, &n, false)) << plat::GetLastError();
    EXPECT_EQ(std::string(buffer, n), "abcd");

    EXPECT_TRUE(plat::CloseHandle(port));
    EXPECT_FALSE(plat::CloseHandle(port));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
    int stillOpen = 0;
    for (plat::HANDLE e : events) stillOpen += plat::SetEvent(e) && plat::CloseHandle(e);
    EXPECT_EQ(stillOpen, 256);
}

// ---- closing the console ---------------------------------------------------------------

std::atomic<int> cancelRequests{0};

// The system ends the process as soon as the handler returns from a close event; it must not
// return before the cancelled command has closed its ports.
TEST(Win32ConsoleClose, TheHandlerReturnsOnlyOnceTheCommandHasFinished) {
    plat::CatchCancelRequests([](int) { ++cancelRequests; });
    std::atomic<bool> finished{false};
    std::atomic<bool> finishedWhenReturned{false};
    std::thread handler([&] {
        EXPECT_TRUE(plat::OnConsoleEvent(pipepeer::ConsoleCloseEvent));
        finishedWhenReturned = finished.load();
    });
    for (int i = 0; i < 1000 && cancelRequests.load() < 1; ++i) plat::Sleep(10);
    EXPECT_EQ(cancelRequests.load(), 1);
    // Long enough for a handler that does not wait to have returned.
    plat::Sleep(300);
    finished = true;
    plat::CommandFinished();
    handler.join();
    EXPECT_TRUE(finishedWhenReturned);

    // Ctrl-C is a request only: its handler returns at once.
    EXPECT_TRUE(plat::OnConsoleEvent(pipepeer::ConsoleCtrlCEvent));
    EXPECT_EQ(cancelRequests.load(), 2);
}

}  // namespace
