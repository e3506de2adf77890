// A serial port on Linux: a terminal device opened exclusively and non-blocking, driven with
// the shape of the system's serial API. Reads and writes take what the kernel has or takes at
// that moment and complete at once; the line-event wait is pending until its result is asked
// for, and then blocks in poll() on the device and a wake-up eventfd.
#pragma once

#include <linux/serial.h>

#include <memory>
#include <mutex>

#include "platform/posix/PosixBackend.h"
#include "platform/posix/PosixPortUse.h"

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

// A terminal's settings and modem lines as they were before we touched it.
struct SavedLine {
    alignas(8) unsigned char termios[64] = {};  // a struct termios2
    bool haveTermios = false;
    int modemLines = 0;
    bool haveModem = false;
};
void SaveLine(int fd, SavedLine& saved);
// Puts them back; what we wrote and is still queued is dropped first, so it does not leave
// at the restored rate. Async-signal-safe.
void RestoreLine(int fd, const SavedLine& saved);

// Devices this process has changed, for RestoreDevicesForExit: a serial port to put back
// (and its lock file to remove), a USB interface to give back to its kernel driver. The
// returned slot (or -1 when the table is full) is forgotten again with ForgetAtExit.
// A port is registered before anything on it is changed, with the lock file it is about to
// take (the pass removes it only while it holds this process's pid).
int RestoreSerialAtExit(int fd, const SavedLine& saved, const std::string& lockFile);
int ReattachUsbAtExit(int fd, unsigned interface);
void ForgetAtExit(int slot);
// Brackets every change to a registered port (its settings, modem lines, exclusive mode, lock
// file). Once the exit pass has put the port back, BeginPortChange never returns; a pass that
// comes during the change waits for EndPortChange, so the port is put back after it.
void BeginPortChange(int slot);
void EndPortChange(int slot);
class PortChangeScope {
public:
    explicit PortChangeScope(int slot) : slot_(slot) { BeginPortChange(slot_); }
    ~PortChangeScope() { EndPortChange(slot_); }
    PortChangeScope(const PortChangeScope&) = delete;
    PortChangeScope& operator=(const PortChangeScope&) = delete;

private:
    int slot_;
};

class PosixSerialDevice : public KernelObject {
public:
    // `who` names the device in traces ("COM3 -> /dev/ttyUSB0"); `saved` is how the line
    // was, put back on close; `lock` is the UUCP lock held while the port is open;
    // `exitSlot` its entry for the exit pass (RestoreSerialAtExit), forgotten on close.
    PosixSerialDevice(int fd, std::string who, const SavedLine& saved,
                      std::unique_ptr<UucpLock> lock, int exitSlot);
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
    // Fails a call for an errno, with a trace line when tracing is on.
    bool FailIo(const char* call, int err);
    // Ends the pending line-event wait on the calling thread.
    bool CompleteWait(DWORD error, DWORD events);

    std::string who_;
    SavedLine saved_;
    std::unique_ptr<UucpLock> lock_;
    int exitSlot_ = -1;
    int wakeFd_ = -1;
    mutable std::mutex m_;
    bool closed_ = false;
    DWORD mask_ = 0;
    DWORD flags_ = 0;  // the DCB flags word last set (or found at open)
    DCB extra_{};      // the DCB fields the terminal has no place for

    // The pending line-event wait: the caller's record and mask, and, once SetMask or
    // Cancel ended it, the result it ends with (0: no events).
    struct PendingWait {
        OVERLAPPED* ov = nullptr;
        DWORD* mask = nullptr;
        bool ended = false;
        DWORD error = 0;
    };
    PendingWait wait_;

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
