// A serial port on Linux: a terminal device opened exclusively and non-blocking, driven with
// the shape of the system's serial API. Reads and writes take what the kernel has or takes at
// that moment and complete at once; the line-event wait is pending until its result is asked
// for, and then blocks in poll() on the device and a wake-up eventfd.
#pragma once

#include <linux/serial.h>

#include <mutex>

#include "platform/posix/PosixBackend.h"

namespace plat::posix {

// The line settings a DCB carries, as the terminal holds them.
struct SerialLine {
    DWORD baud = 0;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = NOPARITY;
    std::uint8_t stopBits = ONESTOPBIT;
    bool ctsFlow = false;  // CRTSCTS
    bool outX = false;     // IXON
    bool inX = false;      // IXOFF
    bool parityCheck = false;  // INPCK
};

// Kept in a file of their own: <asm/termbits.h> (termios2, any bit rate) cannot share a
// translation unit with <termios.h>.
bool ReadSerialLine(int fd, SerialLine& line);
// Raw mode, receiver on, modem control lines ignored, no flow control, and the settings of
// `line`. A byte size, parity, stop-bit code or rate the terminal cannot take is left as it
// was, and the result is false with `refused` set; the rest is applied all the same.
bool WriteSerialLine(int fd, const SerialLine& line, bool& refused);
// The control flags (c_cflag) for `line` from the present ones: byte size, parity, stop bits,
// receiver on, modem control lines ignored, no hardware flow control; the rate bits are left
// alone. What has no terminal equivalent is left as it was, with `refused` set.
std::uint32_t SerialControlFlags(std::uint32_t cflag, const SerialLine& line, bool& refused);
// Discards received and/or unsent data.
bool FlushSerial(int fd, bool input, bool output);

class PosixSerialDevice : public KernelObject {
public:
    explicit PosixSerialDevice(int fd);
    ~PosixSerialDevice() override;
    void OnClose() override;
    int fd() const { return fd_; }

    bool Read(void* buffer, DWORD count, DWORD* read, OVERLAPPED* ov) override;
    bool Write(const void* buffer, DWORD count, DWORD* written, OVERLAPPED* ov) override;
    bool OverlappedResult(OVERLAPPED* ov, DWORD* bytes, bool wait) override;
    bool Cancel() override;

    bool Setup(DWORD inQueue, DWORD outQueue) override;
    bool SetTimeouts(const COMMTIMEOUTS& timeouts) override;
    bool GetState(DCB* dcb) override;
    bool SetState(const DCB& dcb) override;
    bool SetMask(DWORD mask) override;
    bool WaitEvent(DWORD* mask, OVERLAPPED* ov) override;
    bool ClearError(DWORD* errors, COMSTAT* stat) override;
    bool ModemStatus(DWORD* status) override;
    bool Purge(DWORD flags) override;

protected:
    int fd_;

private:
    // The events that became due since the last look, whether asked for or not; the state
    // they are measured against moves on. Called with m_ held.
    DWORD CollectEventsLocked();
    bool HungUp() const;
    void WakeWaiter();
    // Ends the pending line-event wait on the calling thread.
    bool CompleteWait(DWORD error, DWORD events);

    int wakeFd_ = -1;
    mutable std::mutex m_;
    bool closed_ = false;
    DWORD mask_ = 0;
    DWORD inQueue_ = 0, outQueue_ = 0;
    DWORD flags_ = 0;  // the DCB flags word last set (or found at open)
    DCB extra_{};      // the DCB fields the terminal has no place for

    // The pending line-event wait.
    OVERLAPPED* waitOv_ = nullptr;
    DWORD* waitMask_ = nullptr;
    bool waitEnded_ = false;      // SetMask or Cancel ended it...
    DWORD waitError_ = 0;         // ...with this result (0: no events)

    // What the events are measured against.
    DWORD seenIn_ = 0;        // received bytes already reported (less what was read since)
    bool txPending_ = false;  // written since the output queue was last seen empty
    bool modemOk_ = false;    // the driver has modem-line ioctls
    int lastLines_ = 0;
    bool icountOk_ = false;   // the driver counts line errors
    serial_icounter_struct icEvents_{};  // counts at the last event check
    serial_icounter_struct icErrors_{};  // counts at the last error query
};

}  // namespace plat::posix
