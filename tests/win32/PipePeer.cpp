/*
 * Plays the server of a named pipe. The first instance is made without overlapped I/O, so Write
 * and Read block until they are done or fail. The second listens in the background, so ListenAgain
 * returns at once and the destructor has to end that listen. A first instance that could not be
 * made shows only in Ok(), which is to be checked before the pipe is used.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "PipePeer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pipepeer {

namespace {

// Together with the process ID it keeps names apart, both within one test program and between
// programs running side by side.
std::atomic<int> pipeCount{0};

HANDLE MakeInstance(const std::string& path, unsigned bufferSize, DWORD flags) {
    HANDLE h = ::CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | flags,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                  PIPE_UNLIMITED_INSTANCES, bufferSize, bufferSize, 0, nullptr);
    // The members mark a missing handle with null, which INVALID_HANDLE_VALUE is not.
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

PipeServer::PipeServer(unsigned bufferSize)
    : name_("quorvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(pipeCount.fetch_add(1))) {
    first_ = MakeInstance(Path(), bufferSize, 0);
}

PipeServer::~PipeServer() {
    // The system may write to the OVERLAPPED until the listen has ended, so it is cancelled and
    // waited for before the record is freed. CancelIo reaches only requests of the calling thread,
    // so the server must be destroyed on the thread that called ListenAgain.
    if (second_) {
        ::CancelIo(second_);
        DWORD ignored = 0;
        if (listenRecord_)
            ::GetOverlappedResult(second_, static_cast<OVERLAPPED*>(listenRecord_), &ignored,
                                  TRUE);
        ::CloseHandle(second_);
    }
    delete static_cast<OVERLAPPED*>(listenRecord_);
    if (listenEvent_) ::CloseHandle(listenEvent_);
    if (first_) ::CloseHandle(first_);
}

std::string PipeServer::Path() const { return std::string(PipeDevicePath()) + name_; }

std::string PipeServer::WaitRequest() const {
    // FILE_PIPE_WAIT_FOR_BUFFER: the time limit (100 ns units, negative: from now), the name's
    // length in bytes, whether the limit counts, the name in UTF-16 without the device (at
    // the next even offset).
    const LONGLONG limit = -60LL * 10'000'000LL;
    const ULONG length = static_cast<ULONG>(name_.size() * 2);
    std::string request(14 + length, '\0');
    std::memcpy(&request[0], &limit, 8);
    std::memcpy(&request[8], &length, 4);
    request[12] = 1;
    // The high bytes are already zero from the fill, which makes the ASCII name UTF-16. A name of
    // 20 characters gives a length of 40 and a request of 54 bytes.
    for (std::size_t i = 0; i < name_.size(); ++i) request[14 + 2 * i] = name_[i];
    return request;
}

bool PipeServer::Write(const std::string& bytes) {
    DWORD n = 0;
    return ::WriteFile(first_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
}

std::string PipeServer::Read(std::size_t n) {
    std::string got;
    char buffer[4096];
    while (got.size() < n) {
        // A read may bring less than asked, so the rest is worked out anew each time: of 5000
        // bytes, the first read asks for 4096.
        DWORD want = static_cast<DWORD>(std::min(sizeof buffer, n - got.size()));
        DWORD read = 0;
        if (!::ReadFile(first_, buffer, want, &read, nullptr) || read == 0) break;
        got.append(buffer, read);
    }
    return got;
}

bool PipeServer::ListenAgain() {
    second_ = MakeInstance(Path(), 4096, FILE_FLAG_OVERLAPPED);
    if (!second_) return false;
    listenEvent_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto* record = new OVERLAPPED{};
    record->hEvent = listenEvent_;
    listenRecord_ = record;
    if (::ConnectNamedPipe(second_, record)) return true;
    const DWORD error = ::GetLastError();
    // Pending is the usual answer of an overlapped listen, and a client that connected before the
    // call is a success too.
    return error == ERROR_IO_PENDING || error == ERROR_PIPE_CONNECTED;
}

}  // namespace pipepeer
