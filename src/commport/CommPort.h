// The serial port component: owns one port, configures it, and moves bytes between two
// linear buffers and the driver with three worker threads (line status, read, write).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "commport/SerialLine.h"
#include "platform/Platform.h"
#include "ui/Controls.h"
#include "ui/Thread.h"
#include "util/Outcome.h"

enum cpTComNumber : std::uint8_t {
    cnCOM1, cnCOM2, cnCOM3, cnCOM4, cnCOM5, cnCOM6, cnCOM7, cnCOM8, cnCOM9, cnCOM10,
    cnCOM11, cnCOM12, cnCOM13, cnCOM14, cnCOM15, cnCOM16, cnCOM17, cnCOM18, cnCOM19, cnCOM20,
    cnCOM21, cnCOM22, cnCOM23, cnCOM24, cnCOM25, cnCOM26, cnCOM27, cnCOM28, cnCOM29, cnCOM30,
    cnCOM31, cnCOM32, cnCOM33, cnCOM34, cnCOM35, cnCOM36, cnCOM37, cnCOM38, cnCOM39, cnCOM40
};

enum cpTBaudRate : std::uint8_t {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400, br56000,
    br57600, br115200, br128000, br256000
};

enum cpTParity : std::uint8_t { paNone, paOdd, paEven, paMark, paSpace };
enum cpTStopBits : std::uint8_t { sb1_0, sb1_5, sb2_0 };
enum cpTDataBits : std::uint8_t { db4, db5, db6, db7, db8 };

// The value of cpTComNumber that stands for COMn: named up to COM40, the walk's ports; a port
// that a watch saw appear may be any of COM1..COM255, which the type holds too.
inline cpTComNumber ComNumberFor(int n) { return static_cast<cpTComNumber>(n - 1); }

extern const std::uint32_t BaudRateTable[15];
extern const std::uint8_t DataBitsTable[5];
extern const std::uint8_t ParityTable[5];
extern const std::uint8_t StopBitsTable[3];

using cpTCommDataAvailEvent = std::function<void(ui::TObject* sender, std::int32_t count)>;
using cpTCommErrorEvent = std::function<void(ui::TObject* sender, std::int32_t errors)>;

// A handler slot: assigned (a handler or nullptr), cleared and tested on the UI thread like
// the handler type itself, and read out as one (`const F&`). The workers only ask whether a
// handler is there, and that question must not race with the UI thread assigning one, so the
// slot keeps the answer in an atomic of its own. It is deliberately not callable itself: a
// callable slot copied into a std::function would be wrapped, and an empty one would then
// look assigned.
template <class F>
class TEventSlot {
public:
    TEventSlot() = default;
    TEventSlot(const TEventSlot& other) : handler_(other.handler_), assigned_(other.Assigned()) {}
    TEventSlot& operator=(const TEventSlot& other) { return *this = other.handler_; }
    template <class T>
        requires std::is_assignable_v<F&, T&&>
    TEventSlot& operator=(T&& value) {
        handler_ = std::forward<T>(value);
        assigned_.store(static_cast<bool>(handler_), std::memory_order_release);
        return *this;
    }
    explicit operator bool() const { return static_cast<bool>(handler_); }
    operator const F&() const { return handler_; }
    const F& Handler() const { return handler_; }
    // Safe from any thread.
    bool Assigned() const { return assigned_.load(std::memory_order_acquire); }

private:
    F handler_;
    std::atomic<bool> assigned_{false};
};

// The message of a port that cannot be opened. The component does not show it; the
// application does, when Open fails.
extern const char* const SErrorOpeningComPort;

// What Open reports: success, or the step that failed. Each step's code is the system's
// error for it (Windows numbering); a buffer or a worker the machine cannot give is
// ERROR_NOT_ENOUGH_MEMORY.
enum class TCommStep : std::uint8_t {
    None, Buffers, OpenDevice, QueueSizes, Timeouts, LineSettings, EventMask, Workers
};
using TCommOutcome = TOutcome<TCommStep>;

class TCustomCommPort;

// Common part of the three workers.
class TCommThread : public ui::TThread {
public:
    explicit TCommThread(TCustomCommPort* port);
    ~TCommThread() override;

protected:
    // Hands OnDataAvail to the UI thread when a handler is there.
    void HandOverDataAvail();

    TCustomCommPort* Port;
    TSerialLine& Line;
    plat::HANDLE PortHandle;
    std::uint32_t PollInterval;
    plat::OVERLAPPED Overlapped;
};

class TStatusThread : public TCommThread {
public:
    using TCommThread::TCommThread;

protected:
    void Execute() override;

private:
    void DispatchLineEvents();
    void UpdateLineState(plat::DWORD status);
    void HandOver(const TEventSlot<ui::TNotifyEvent>& slot);
    plat::DWORD EventMask = 0;
    plat::DWORD LineErrors = 0;
};

class TReadThread : public TCommThread {
public:
    using TCommThread::TCommThread;

protected:
    void Execute() override;
};

class TWriteThread : public TCommThread {
public:
    using TCommThread::TCommThread;

protected:
    void Execute() override;
};

class TCustomCommPort : public ui::TComponent {
    friend class TCommThread;
    friend class TStatusThread;
    friend class TReadThread;
    friend class TWriteThread;

public:
    explicit TCustomCommPort(ui::TComponent* owner);
    ~TCustomCommPort() override;

    // Opens and configures the port and starts the workers. On any failure nothing stays
    // open: no worker, no device, no buffer.
    TCommOutcome Open();
    void Close();
    bool Connected() const;
    bool CharReady() const;
    // Bytes queued for sending that the write worker has not handed to the driver yet.
    std::uint32_t OutCount() const { return TxCount; }
    void PurgeIn();
    void PurgeOut();
    std::uint32_t ReadBuf(void* destination, std::uint32_t count);
    std::int16_t ReadChar();
    std::uint32_t WriteBuf(const void* source, std::uint32_t count);
    std::uint32_t WriteString(const std::string& text);

    // Properties. A line setting is stored and, while the port is open, written to the
    // driver; the setter is false when the value is out of its table or the driver did not
    // take it (plat::GetLastError() then holds why). Closed, a valid value always succeeds.
    cpTBaudRate BaudRate() const { return FBaudRate; }
    bool SetBaudRate(cpTBaudRate value);
    cpTComNumber ComNumber() const { return FComNumber; }
    void SetComNumber(cpTComNumber value) { FComNumber = value; }
    cpTDataBits DataBits() const { return FDataBits; }
    bool SetDataBits(cpTDataBits value);
    std::uint32_t InBuffSize() const { return FInBuffSize; }
    void SetInBuffSize(std::uint32_t value);
    cpTParity Parity() const { return FParity; }
    bool SetParity(cpTParity value);
    cpTStopBits StopBits() const { return FStopBits; }
    bool SetStopBits(cpTStopBits value);
    std::uint32_t OutBuffSize() const { return FOutBuffSize; }
    void SetOutBuffSize(std::uint32_t value);

    // Event slots. OnDTRSignal, OnRxDSignal and OnTxDSignal are never raised, on purpose,
    // and must not be wired up: no line event stands behind them (DTR is our own output;
    // received and sent data are announced by OnDataAvail and OnTxEmptySignal). They are
    // kept because they belong to the component's published events.
    TEventSlot<ui::TNotifyEvent> OnOpen;
    TEventSlot<ui::TNotifyEvent> OnClose;
    TEventSlot<ui::TNotifyEvent> OnCTSSignal;
    TEventSlot<ui::TNotifyEvent> OnDSRSignal;
    TEventSlot<ui::TNotifyEvent> OnDTRSignal;
    TEventSlot<ui::TNotifyEvent> OnRLSDSignal;
    TEventSlot<ui::TNotifyEvent> OnTxEmptySignal;
    TEventSlot<ui::TNotifyEvent> OnRxDSignal;
    TEventSlot<ui::TNotifyEvent> OnTxDSignal;
    TEventSlot<cpTCommDataAvailEvent> OnDataAvail;
    TEventSlot<ui::TNotifyEvent> OnBreakSignal;
    TEventSlot<cpTCommErrorEvent> OnErrorSignal;
    TEventSlot<ui::TNotifyEvent> OnRingSignal;

    // Line states as last read by the status worker.
    bool CTSOn() const { return FCTSOn; }
    bool DSROn() const { return FDSROn; }
    bool RLSDOn() const { return FRLSDOn; }
    bool RingOn() const { return FRingOn; }

protected:
    TSerialLine Line;
    cpTComNumber FComNumber = cnCOM1;
    cpTBaudRate FBaudRate = br4800;
    cpTParity FParity = paNone;
    cpTStopBits FStopBits = sb1_0;
    cpTDataBits FDataBits = db8;
    std::unique_ptr<TStatusThread> StatusThread;
    plat::HANDLE StatusHandshake = 0;
    std::unique_ptr<TWriteThread> WriteThread;
    plat::HANDLE WriteHandshake = 0;
    std::unique_ptr<TReadThread> ReadThread;
    plat::HANDLE RxWake = 0;
    plat::HANDLE ReadHandshake = 0;
    std::atomic<bool> StopRequested{false};
    plat::CRITICAL_SECTION TxLock;
    plat::CRITICAL_SECTION RxLock;
    // The driver's input queue: the read worker's count and read of it, or PurgeIn's purge.
    plat::CRITICAL_SECTION QueueLock;
    // Sized FOutBuffSize and FInBuffSize while the port is open, empty while it is closed.
    std::vector<std::uint8_t> TxBuffer;
    std::uint32_t FOutBuffSize = 4096;
    std::atomic<std::uint32_t> TxCount{0};
    std::vector<std::uint8_t> RxBuffer;
    std::uint32_t FInBuffSize = 4096;
    std::atomic<std::uint32_t> RxCount{0};
    std::atomic<bool> FCTSOn{false};
    std::atomic<bool> FDSROn{false};
    std::atomic<bool> FRLSDOn{false};
    std::atomic<bool> FRingOn{false};
    bool IsOpen = false;

private:
    // Open's steps after the device is open; each failure is reported with its code.
    TCommOutcome Configure();
    TCommOutcome StartWorkers();
    void ReleaseBuffers();
    // Stops the workers that run, closes the device and drops the buffers.
    void StopWorkersAndRelease();
};

// The component as a form places it: the same, with its members published.
class TCommPort : public TCustomCommPort {
public:
    using TCustomCommPort::TCustomCommPort;
};
