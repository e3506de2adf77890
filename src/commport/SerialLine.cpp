/*
 * Drives a serial port through overlapped platform calls, keeping one port handle, one event for
 * its own reads and the last settings record the driver gave or accepted. A line is opened first,
 * either plainly, where the caller brings its own overlapped records, or for listening, which also
 * creates that event and reads the settings. Reads ask the driver what is queued, then fetch no
 * more than that. Reads and writes that go pending are waited for, so both look synchronous to the
 * caller.
 */
#include "commport/SerialLine.h"

#include <algorithm>
#include <string>

namespace {

// One character of 10 bits at `rate`, in whole milliseconds, rounded up, plus one.
plat::DWORD CharacterMs(std::uint32_t rate) {
    // At 4800 baud, 14799 / 4800 gives 3, plus one is 4 ms. The max keeps a rate of 0 from
    // dividing by zero.
    return static_cast<plat::DWORD>((10'000 + rate - 1) / std::max<std::uint32_t>(rate, 1)) + 1;
}

}  // namespace

bool TSerialLine::Open(int number) {
    Close();
    port_ = plat::CreateFile("\\\\.\\COM" + std::to_string(number),
                             plat::GENERIC_READ | plat::GENERIC_WRITE, 0, plat::OPEN_EXISTING,
                             plat::FILE_FLAG_OVERLAPPED | plat::FILE_ATTRIBUTE_NORMAL);
    return IsOpen();
}

bool TSerialLine::OpenToListen(int number) {
    if (!Open(number)) return false;
    ov_.hEvent = plat::CreateEvent(true, false);
    if (!ov_.hEvent || !ReadSettings() || !ReturnAtOnce()) {
        Close();
        return false;
    }
    return true;
}

void TSerialLine::Close() {
    if (port_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(port_);
    port_ = plat::INVALID_HANDLE_VALUE;
    // Both handles go back to their empty values, so a second close, such as the destructor's,
    // does nothing.
    if (ov_.hEvent) plat::CloseHandle(ov_.hEvent);
    ov_.hEvent = 0;
}

bool TSerialLine::SetQueueSizes(std::uint32_t in, std::uint32_t out) {
    return plat::SetupComm(port_, in, out);
}

bool TSerialLine::ReturnAtOnce() {
    // All zero.
    plat::COMMTIMEOUTS timeouts{};
    return plat::SetCommTimeouts(port_, &timeouts);
}

bool TSerialLine::ReadSettings() { return plat::GetCommState(port_, &dcb_); }

bool TSerialLine::SetRate(std::uint32_t rate) {
    const std::uint32_t before = dcb_.BaudRate;
    plat::DCB dcb = dcb_;
    dcb.BaudRate = rate;
    dcb.ByteSize = 8;
    dcb.Parity = plat::NOPARITY;
    dcb.StopBits = plat::ONESTOPBIT;
    plat::SetDcbFlags(dcb, SerialLineFlags);
    if (!plat::SetCommState(port_, &dcb)) return false;
    // Kept only once the driver has accepted it, so CurrentRate does not report a refused rate.
    dcb_ = dcb;
    // The character on the wire when the rate changed completes within a character time of
    // the slower rate, usually with a framing error: it is not held against the new rate.
    plat::Sleep(CharacterMs(std::min(before ? before : rate, rate)));
    DiscardInput();
    // Called for its side effect: asking for the errors clears them.
    LineStatus();
    return true;
}

TSerialLine::Status TSerialLine::LineStatus() {
    Status s;
    plat::COMSTAT stat{};
    s.ok = plat::ClearCommError(port_, &s.errors, &stat);
    s.inQueue = stat.cbInQue;
    s.outQueue = stat.cbOutQue;
    return s;
}

TSerialLine::Read TSerialLine::ReadWaiting(std::uint8_t* buffer, std::size_t size,
                                           plat::OVERLAPPED& ov) {
    Read r;
    const Status status = LineStatus();
    r.errors = status.errors;
    if (!status.ok) {
        r.ok = false;
        return r;
    }
    if (status.inQueue == 0) return r;
    const plat::DWORD want = std::min<plat::DWORD>(status.inQueue, static_cast<plat::DWORD>(size));
    // Bytes are waiting but the buffer has no room, so the errors are still returned.
    if (want == 0) {
        r.more = true;
        return r;
    }
    plat::DWORD got = 0;
    bool ok = plat::ReadFile(port_, buffer, want, &got, &ov);
    if (!ok && plat::GetLastError() == plat::ERROR_IO_PENDING)
        ok = plat::GetOverlappedResult(port_, &ov, &got, true);
    plat::ResetEvent(ov.hEvent);
    got = std::min(got, want);
    r.ok = ok;
    r.count = ok ? got : 0;
    // With 300 bytes queued and a 256-byte buffer, 256 are read and this is true.
    r.more = ok && status.inQueue > got;
    return r;
}

TSerialLine::Read TSerialLine::ReadWaiting(std::uint8_t* buffer, std::size_t size) {
    // Needs the event that OpenToListen creates.
    return ReadWaiting(buffer, size, ov_);
}

bool TSerialLine::WriteSome(const void* bytes, plat::DWORD count, plat::DWORD& written,
                            plat::OVERLAPPED& ov) {
    written = 0;
    bool ok = plat::WriteFile(port_, bytes, count, &written, &ov);
    if (!ok && plat::GetLastError() == plat::ERROR_IO_PENDING &&
        plat::GetOverlappedResult(port_, &ov, &written, true)) {
        plat::ResetEvent(ov.hEvent);
        ok = true;
    }
    if (ok) written = std::min(written, count);
    return ok;
}

bool TSerialLine::Write(const std::string& bytes) {
    plat::OVERLAPPED ov{};
    ov.hEvent = plat::CreateEvent(true, false);
    if (!ov.hEvent) return false;
    plat::DWORD done = 0;
    const bool ok = WriteSome(bytes.data(), static_cast<plat::DWORD>(bytes.size()), done, ov);
    plat::CloseHandle(ov.hEvent);
    // The driver may accept fewer bytes than offered, which counts as failure here.
    return ok && done == bytes.size();
}

void TSerialLine::DiscardInput() {
    plat::PurgeComm(port_, plat::PURGE_RXABORT | plat::PURGE_RXCLEAR);
}

void TSerialLine::DiscardOutput() {
    plat::PurgeComm(port_, plat::PURGE_TXABORT | plat::PURGE_TXCLEAR);
}
