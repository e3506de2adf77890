#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/search/SearchContext.h"
#include "platform/Platform.h"

// The serial line of a port listened to by the quick search or talked to by the switch to
// NMEA: every read and write of it goes through here.
class TQuickLine {
public:
    TQuickLine() = default;
    TQuickLine(const TQuickLine&) = delete;
    TQuickLine& operator=(const TQuickLine&) = delete;
    ~TQuickLine() { Close(); }

    // Opened for overlapped reads that return at once with what there is.
    bool Open(int number) {
        port_ = plat::CreateFile(ComDeviceName(number), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                 0, plat::OPEN_EXISTING,
                                 plat::FILE_FLAG_OVERLAPPED | plat::FILE_ATTRIBUTE_NORMAL);
        if (port_ == plat::INVALID_HANDLE_VALUE) return false;
        ov_.hEvent = plat::CreateEvent(true, false);
        plat::COMMTIMEOUTS timeouts{};
        if (!ov_.hEvent || !plat::GetCommState(port_, &dcb_) ||
            !plat::SetCommTimeouts(port_, &timeouts)) {
            Close();
            return false;
        }
        return true;
    }

    std::uint32_t CurrentRate() const { return dcb_.BaudRate; }

    // 8 data bits, no parity, 1 stop bit at `rate`, then a fresh start: what was received
    // before, and the error counts of the character in flight when the rate changed, go.
    bool SetRate(std::uint32_t rate) {
        const std::uint32_t before = dcb_.BaudRate;
        plat::DCB dcb = dcb_;
        dcb.BaudRate = rate;
        dcb.ByteSize = 8;
        dcb.Parity = plat::NOPARITY;
        dcb.StopBits = plat::ONESTOPBIT;
        plat::SetDcbFlags(dcb, plat::DCB_fBinary | plat::DCB_fDtrControlEnable |
                                   plat::DCB_fRtsControlEnable);
        if (!plat::SetCommState(port_, &dcb)) return false;
        dcb_ = dcb;
        // The character on the wire when the rate changed completes within a character
        // time of the slower rate, usually with a framing error: it is not held against the
        // new rate.
        plat::Sleep(CharacterMs(std::min(before ? before : rate, rate)));
        plat::PurgeComm(port_, plat::PURGE_RXABORT | plat::PURGE_RXCLEAR);
        plat::DWORD errors = 0;
        plat::COMSTAT stat{};
        plat::ClearCommError(port_, &errors, &stat);
        return true;
    }

    struct Read {
        bool ok = true;
        std::size_t count = 0;   // bytes read into the buffer
        plat::DWORD errors = 0;  // line errors since the last read (CE_...)
        bool more = false;       // more was waiting than the buffer took
    };

    // What is waiting, at most `size` bytes, with the line errors counted since last time.
    Read ReadWaiting(std::uint8_t* buffer, std::size_t size) {
        Read r;
        plat::COMSTAT stat{};
        if (!plat::ClearCommError(port_, &r.errors, &stat)) {
            r.ok = false;
            return r;
        }
        if (stat.cbInQue == 0) return r;
        const plat::DWORD want = std::min<plat::DWORD>(stat.cbInQue, static_cast<plat::DWORD>(size));
        plat::DWORD got = 0;
        bool ok = plat::ReadFile(port_, buffer, want, &got, &ov_);
        if (!ok && plat::GetLastError() == plat::ERROR_IO_PENDING)
            ok = plat::GetOverlappedResult(port_, &ov_, &got, true);
        plat::ResetEvent(ov_.hEvent);
        r.ok = ok;
        r.count = ok ? got : 0;
        r.more = ok && stat.cbInQue > got;
        return r;
    }

    // Writes all of `bytes` and returns once they are on their way; false when the port
    // took them not all.
    bool Write(const std::string& bytes) {
        plat::OVERLAPPED ov{};
        ov.hEvent = plat::CreateEvent(true, false);
        if (!ov.hEvent) return false;
        plat::DWORD done = 0;
        bool ok = plat::WriteFile(port_, bytes.data(), static_cast<plat::DWORD>(bytes.size()),
                                  &done, &ov);
        if (!ok && plat::GetLastError() == plat::ERROR_IO_PENDING)
            ok = plat::GetOverlappedResult(port_, &ov, &done, true);
        plat::CloseHandle(ov.hEvent);
        return ok && done == bytes.size();
    }

    void Close() {
        if (port_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(port_);
        port_ = plat::INVALID_HANDLE_VALUE;
        if (ov_.hEvent) plat::CloseHandle(ov_.hEvent);
        ov_.hEvent = 0;
    }

private:
    // One character of 10 bits at `rate`, in whole milliseconds, rounded up, plus one.
    static plat::DWORD CharacterMs(std::uint32_t rate) {
        return static_cast<plat::DWORD>((10'000 + rate - 1) / std::max<std::uint32_t>(rate, 1)) + 1;
    }

    plat::HANDLE port_ = plat::INVALID_HANDLE_VALUE;
    plat::OVERLAPPED ov_{};
    plat::DCB dcb_{};
};
