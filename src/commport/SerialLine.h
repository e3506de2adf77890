// One serial line through the platform: the open, the settings, reads of what waits with the
// line's errors, writes, purges and the close (on which the platform puts the port back as it
// was found). The port component's workers, the quick search and the switch to NMEA all
// stand on it, so a change to how a port is opened, set or put back is made here alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

class TSerialLine {
public:
    TSerialLine() = default;
    TSerialLine(const TSerialLine&) = delete;
    TSerialLine& operator=(const TSerialLine&) = delete;
    ~TSerialLine() { Close(); }

    // Opens COMn for overlapped I/O; false, with the system's code in plat::GetLastError(),
    // when it cannot be opened.
    bool Open(int number);
    // Opened for overlapped reads that return at once with what there is, the line's
    // settings read: a line to listen to. Nothing stays open when it fails.
    bool OpenToListen(int number);
    bool IsOpen() const { return port_ != plat::INVALID_HANDLE_VALUE; }
    plat::HANDLE Handle() const { return port_; }
    // Hands the port back (the platform restores its settings) and drops the read event.
    void Close();

    // The driver's queue sizes.
    bool SetQueueSizes(std::uint32_t in, std::uint32_t out);
    // Reads and writes return at once with what there is.
    bool ReturnAtOnce();
    // Reads the line's settings; CurrentRate tells the rate read.
    bool ReadSettings();
    std::uint32_t CurrentRate() const { return dcb_.BaudRate; }
    // One read-change-write pass over the line's settings; false (with the system's code
    // left by the call that failed) when the driver did not take them. A driver that refuses
    // keeps what it had. A record that could not be read is not written back: it would carry
    // fields the driver never reported.
    template <class Change>
    bool ChangeSettings(Change change) {
        plat::DCB dcb{};
        if (!plat::GetCommState(port_, &dcb)) return false;
        change(dcb);
        if (!plat::SetCommState(port_, &dcb)) return false;
        dcb_ = dcb;
        return true;
    }
    // 8 data bits, no parity, 1 stop bit at `rate`, then a fresh start: what was received
    // before, and the error counts of the character in flight when the rate changed, go.
    bool SetRate(std::uint32_t rate);

    // The line's errors since they were last asked (CE_...) and what its queues hold.
    struct Status {
        bool ok = false;
        plat::DWORD errors = 0;
        plat::DWORD inQueue = 0;
        plat::DWORD outQueue = 0;
    };
    Status LineStatus();

    struct Read {
        bool ok = true;
        std::size_t count = 0;   // bytes read into the buffer
        plat::DWORD errors = 0;  // line errors since the last read (CE_...)
        bool more = false;       // more was waiting than the buffer took
    };
    // What is waiting, at most `size` bytes, with the line errors counted since last time.
    // The read goes through `ov`; the other form uses the line's own record.
    Read ReadWaiting(std::uint8_t* buffer, std::size_t size, plat::OVERLAPPED& ov);
    Read ReadWaiting(std::uint8_t* buffer, std::size_t size);

    // Hands up to `count` bytes to the driver through `ov`; true with `written` set when it
    // took them.
    bool WriteSome(const void* bytes, plat::DWORD count, plat::DWORD& written,
                   plat::OVERLAPPED& ov);
    // Writes all of `bytes` and returns once they are on their way; false when the port
    // took them not all.
    bool Write(const std::string& bytes);

    // Drops what the driver holds of received or of unsent bytes.
    void DiscardInput();
    void DiscardOutput();

private:
    plat::HANDLE port_ = plat::INVALID_HANDLE_VALUE;
    plat::OVERLAPPED ov_{};
    plat::DCB dcb_{};
};

// Binary mode, DTR and RTS raised while open, no flow control of any kind: the flags word
// every line is set with.
constexpr plat::DWORD SerialLineFlags =
    plat::DCB_fBinary | plat::DCB_fDtrControlEnable | plat::DCB_fRtsControlEnable;
static_assert(SerialLineFlags == 0x1011, "the flags word the port is configured with");
