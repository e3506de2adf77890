// The serial port component and its three workers. The workers talk to the driver with
// overlapped I/O and hand every handler call to the UI thread synchronously, so everything
// outside this unit is touched by the UI thread alone.
#include "commport/CommPort.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "ui/Application.h"

const std::uint32_t BaudRateTable[15] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                         19200, 38400, 56000, 57600, 115200, 128000, 256000};
const std::uint8_t DataBitsTable[5] = {4, 5, 6, 7, 8};
const std::uint8_t ParityTable[5] = {0, 1, 2, 3, 4};
const std::uint8_t StopBitsTable[3] = {0, 1, 2};
const char* const SErrorOpeningComPort = "Error opening com port";

namespace {

// Every line event but EV_RXFLAG.
constexpr plat::DWORD kEventMask = plat::EV_RXCHAR | plat::EV_TXEMPTY | plat::EV_CTS |
                                   plat::EV_DSR | plat::EV_RLSD | plat::EV_BREAK |
                                   plat::EV_ERR | plat::EV_RING;
// The line events after which the modem lines are read again.
constexpr plat::DWORD kLineEvents =
    plat::EV_CTS | plat::EV_DSR | plat::EV_RLSD | plat::EV_ERR | plat::EV_RING;
constexpr plat::DWORD kHandshakeWait = 1000;

}  // namespace

// ---- workers --------------------------------------------------------------------------------

TCommThread::TCommThread(TCustomCommPort* port)
    : ui::TThread(true), Port(port), Line(port->Line), PortHandle(port->Line.Handle()),
      PollInterval(100) {
    Overlapped = plat::OVERLAPPED{};
    Overlapped.hEvent = plat::CreateEvent(true, false);
}

TCommThread::~TCommThread() { plat::CloseHandle(Overlapped.hEvent); }

void TCommThread::HandOverDataAvail() {
    if (!Port->OnDataAvail.Assigned()) return;
    Synchronize([port = Port] {
        // Read the handler now: it may have been cleared since the worker looked. A copy,
        // because a handler may clear or replace its own slot.
        cpTCommDataAvailEvent handler = port->OnDataAvail.Handler();
        if (handler) handler(port, static_cast<std::int32_t>(port->RxCount.load()));
    });
}

void TStatusThread::UpdateLineState(plat::DWORD status) {
    Port->FCTSOn = (status & plat::MS_CTS_ON) != 0;
    Port->FDSROn = (status & plat::MS_DSR_ON) != 0;
    Port->FRingOn = (status & plat::MS_RING_ON) != 0;
    Port->FRLSDOn = (status & plat::MS_RLSD_ON) != 0;
}

void TStatusThread::HandOver(const TEventSlot<ui::TNotifyEvent>& slot) {
    if (!slot.Assigned()) return;
    Synchronize([port = Port, &slot] {
        ui::TNotifyEvent handler = slot.Handler();
        if (handler) handler(port);
    });
}

void TStatusThread::DispatchLineEvents() {
    TCustomCommPort& port = *Port;
    LineErrors = 0;
    if (port.Connected()) LineErrors = Line.LineStatus().errors;
    if (EventMask & plat::EV_BREAK) HandOver(port.OnBreakSignal);
    if (EventMask & plat::EV_CTS) HandOver(port.OnCTSSignal);
    if (EventMask & plat::EV_DSR) HandOver(port.OnDSRSignal);
    if ((EventMask & plat::EV_ERR) && port.OnErrorSignal.Assigned()) {
        Synchronize([this] {
            cpTCommErrorEvent handler = Port->OnErrorSignal.Handler();
            if (handler) handler(Port, static_cast<std::int32_t>(LineErrors));
        });
    }
    if (EventMask & plat::EV_RING) HandOver(port.OnRingSignal);
    if (EventMask & plat::EV_RLSD) HandOver(port.OnRLSDSignal);
    if (EventMask & plat::EV_TXEMPTY) HandOver(port.OnTxEmptySignal);
}

void TStatusThread::Execute() {
    TCustomCommPort& port = *Port;
    plat::DWORD status = 0;
    // The line handlers run once at the start, whatever the lines are. Open does not serve
    // hand-overs while it waits for this worker, so with such a handler assigned the start
    // signal comes only after Open's wait has timed out and the UI thread pumps again.
    if (port.Connected() && plat::GetCommModemStatus(PortHandle, &status)) {
        UpdateLineState(status);
        EventMask = plat::EV_CTS | plat::EV_DSR | plat::EV_RLSD | plat::EV_RING;
        DispatchLineEvents();
    }
    plat::SetEvent(port.StatusHandshake);
    while (!port.StopRequested) {
        bool ok = plat::WaitCommEvent(PortHandle, &EventMask, &Overlapped);
        const plat::DWORD error = ok ? plat::ERROR_SUCCESS : plat::GetLastError();
        if (!ok) plat::Sleep(PollInterval);
        if (port.StopRequested) break;
        if (!ok && error == plat::ERROR_IO_PENDING) {
            plat::DWORD bytes = 0;
            ok = plat::GetOverlappedResult(PortHandle, &Overlapped, &bytes, true);
            if (ok) plat::ResetEvent(Overlapped.hEvent);
        }
        if (port.StopRequested) break;
        if (!ok) {
            // A failed or cancelled wait reported no event, whatever the mask was left with.
            EventMask = 0;
            if (Terminated()) break;
            continue;
        }
        if (EventMask & plat::EV_RXCHAR) {
            if (port.Connected()) plat::SetEvent(port.RxWake);
            if (port.RxCount > 0) HandOverDataAvail();
        }
        if ((EventMask & kLineEvents) && plat::GetCommModemStatus(PortHandle, &status))
            UpdateLineState(status);
        DispatchLineEvents();
        if (port.StopRequested || Terminated()) break;
    }
    plat::SetEvent(port.StatusHandshake);
}

void TReadThread::Execute() {
    TCustomCommPort& port = *Port;
    plat::SetEvent(port.ReadHandshake);
    for (;;) {
        if (plat::WaitForSingleObject(port.RxWake, PollInterval) != plat::WAIT_OBJECT_0) {
            // Makes the next pass read at once: the driver is looked at every interval even
            // when the status worker reports nothing.
            plat::SetEvent(port.RxWake);
        } else {
            if (port.StopRequested) break;
            // The queue count and the read that takes it are one step under QueueLock, and so
            // is PurgeIn's purge: a purge between them would leave a read with no time-out
            // waiting for bytes that are gone, holding RxLock, with PurgeIn and Close waiting.
            plat::EnterCriticalSection(&port.QueueLock);
            plat::DWORD taken = 0;
            plat::EnterCriticalSection(&port.RxLock);
            const std::uint32_t count = port.RxCount;
            if (port.Connected()) {
                const TSerialLine::Read got =
                    Line.ReadWaiting(port.RxBuffer.data() + count, port.FInBuffSize - count,
                                     Overlapped);
                taken = static_cast<plat::DWORD>(got.count);
                port.RxCount = count + taken;
            }
            plat::LeaveCriticalSection(&port.RxLock);
            plat::LeaveCriticalSection(&port.QueueLock);
            // A UI-thread wait that polls CharReady blocks until this.
            if (taken > 0) ui::Application().Wake();
            if (port.RxCount > 0) HandOverDataAvail();
        }
        if (port.StopRequested || Terminated()) break;
    }
    plat::SetEvent(port.ReadHandshake);
}

void TWriteThread::Execute() {
    TCustomCommPort& port = *Port;
    plat::SetEvent(port.WriteHandshake);
    while (!port.StopRequested) {
        if (port.TxCount > 0) {
            plat::EnterCriticalSection(&port.TxLock);
            // What the driver still holds counts against the room it has.
            const plat::DWORD held = Line.LineStatus().outQueue;
            const std::uint32_t count = port.TxCount;
            // A driver may hold more than our buffer's size; then there is no room now.
            const std::uint32_t room = held < port.FOutBuffSize ? port.FOutBuffSize - held : 0;
            const std::uint32_t n = std::min<std::uint32_t>(count, room);
            if (port.Connected() && n > 0 && !port.StopRequested) {
                plat::DWORD written = 0;
                if (Line.WriteSome(port.TxBuffer.data(), n, written, Overlapped)) {
                    if (count > written) {
                        std::memmove(port.TxBuffer.data(), port.TxBuffer.data() + written,
                                     count - written);
                        port.TxCount = count - written;
                    } else {
                        port.TxCount = 0;
                    }
                }
            }
            plat::LeaveCriticalSection(&port.TxLock);
        }
        plat::Sleep(PollInterval);
        if (port.StopRequested || Terminated()) break;
    }
    plat::SetEvent(port.WriteHandshake);
}

// ---- the component --------------------------------------------------------------------------

TCustomCommPort::TCustomCommPort(ui::TComponent* owner) : ui::TComponent(owner) {
    plat::InitializeCriticalSection(&TxLock);
    plat::InitializeCriticalSection(&RxLock);
    plat::InitializeCriticalSection(&QueueLock);
    RxWake = plat::CreateEvent(false, false);
    StatusHandshake = plat::CreateEvent(false, false);
    WriteHandshake = plat::CreateEvent(false, false);
    ReadHandshake = plat::CreateEvent(false, false);
}

TCustomCommPort::~TCustomCommPort() {
    Close();
    plat::CloseHandle(StatusHandshake);
    plat::CloseHandle(WriteHandshake);
    plat::CloseHandle(ReadHandshake);
    plat::CloseHandle(RxWake);
    plat::DeleteCriticalSection(&QueueLock);
    plat::DeleteCriticalSection(&RxLock);
    plat::DeleteCriticalSection(&TxLock);
}

void TCustomCommPort::ReleaseBuffers() {
    // Assigned, not cleared: the memory goes back at once.
    TxBuffer = std::vector<std::uint8_t>();
    RxBuffer = std::vector<std::uint8_t>();
}

TCommOutcome TCustomCommPort::Open() {
    if (IsOpen) return TCommOutcome::Success();

    // A size of 0 gives no buffer. A size the machine cannot give is a port that cannot be
    // opened, not a crash.
    bool allocated = false;
    try {
        TxBuffer.resize(FOutBuffSize);
        RxBuffer.resize(FInBuffSize);
        allocated = true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {  // beyond what a vector can hold (32-bit builds)
    }
    if (!allocated) {
        ReleaseBuffers();
        return TCommOutcome::Failure(TCommStep::Buffers, plat::ERROR_NOT_ENOUGH_MEMORY);
    }

    plat::SetLastError(0);
    if (!Line.Open(static_cast<int>(FComNumber) + 1)) {
        const plat::DWORD code = plat::GetLastError();
        ReleaseBuffers();
        plat::SetLastError(code);
        return TCommOutcome::Failure(TCommStep::OpenDevice, code);
    }

    TCommOutcome outcome = Configure();
    if (outcome) outcome = StartWorkers();
    if (!outcome) {
        // Nothing stays half open: the workers that run are stopped, the device is closed
        // and the buffers are dropped. plat::GetLastError() still tells the failure's code.
        StopRequested = true;
        StopWorkersAndRelease();
        plat::SetLastError(outcome.code);
        return outcome;
    }

    IsOpen = true;
    if (ui::TNotifyEvent handler = OnOpen.Handler()) handler(this);
    return outcome;
}

TCommOutcome TCustomCommPort::Configure() {
    if (!Line.SetQueueSizes(FInBuffSize, FOutBuffSize))
        return TCommOutcome::Failure(TCommStep::QueueSizes, plat::GetLastError());
    if (!Line.ReturnAtOnce())
        return TCommOutcome::Failure(TCommStep::Timeouts, plat::GetLastError());
    if (!SetBaudRate(FBaudRate) || !SetParity(FParity) || !SetStopBits(FStopBits) ||
        !SetDataBits(FDataBits))
        return TCommOutcome::Failure(TCommStep::LineSettings, plat::GetLastError());
    return TCommOutcome::Success();
}

TCommOutcome TCustomCommPort::StartWorkers() {
    StopRequested = false;
    // A worker the system cannot start fails the open like any other step.
    try {
        StatusThread = std::make_unique<TStatusThread>(this);
        StatusThread->Start();
        plat::WaitForSingleObject(StatusHandshake, kHandshakeWait);

        if (!plat::SetCommMask(Line.Handle(), kEventMask))
            return TCommOutcome::Failure(TCommStep::EventMask, plat::GetLastError());

        ReadThread = std::make_unique<TReadThread>(this);
        ReadThread->Start();
        plat::WaitForSingleObject(ReadHandshake, kHandshakeWait);

        WriteThread = std::make_unique<TWriteThread>(this);
        WriteThread->Start();
        plat::WaitForSingleObject(WriteHandshake, kHandshakeWait);
    } catch (const std::exception&) {  // std::system_error from Start, std::bad_alloc
        return TCommOutcome::Failure(TCommStep::Workers, plat::ERROR_NOT_ENOUGH_MEMORY);
    }
    return TCommOutcome::Success();
}

void TCustomCommPort::Close() {
    StopRequested = true;
    if (!IsOpen) return;
    FRingOn = false;
    FRLSDOn = false;
    StopWorkersAndRelease();
    IsOpen = false;
    if (ui::TNotifyEvent handler = OnClose.Handler()) handler(this);
}

void TCustomCommPort::StopWorkersAndRelease() {
    // Each wait serves hand-overs, so a worker blocked handing over an event can end; its
    // handler runs here while the port and the buffers are still valid.
    if (WriteThread) {
        WriteThread->Terminate();
        WriteThread->WaitFor();
        WriteThread.reset();
    }
    plat::SetEvent(RxWake);
    if (ReadThread) {
        ReadThread->Terminate();
        ReadThread->WaitFor();
        ReadThread.reset();
    }
    // A mask of 0 ends the status worker's pending line-event wait.
    plat::SetCommMask(Line.Handle(), 0);
    if (StatusThread) {
        StatusThread->Terminate();
        StatusThread->WaitFor();
        StatusThread.reset();
    }

    Line.Close();
    ReleaseBuffers();
    RxCount = 0;
    TxCount = 0;
}

bool TCustomCommPort::Connected() const { return Line.IsOpen(); }

bool TCustomCommPort::CharReady() const { return RxCount > 0; }

void TCustomCommPort::PurgeIn() {
    // Never between the read worker's count of the driver's queue and its read of it.
    plat::EnterCriticalSection(&QueueLock);
    if (Connected()) Line.DiscardInput();
    plat::LeaveCriticalSection(&QueueLock);
    plat::EnterCriticalSection(&RxLock);
    RxCount = 0;
    plat::LeaveCriticalSection(&RxLock);
}

void TCustomCommPort::PurgeOut() {
    if (Connected()) Line.DiscardOutput();
    plat::EnterCriticalSection(&TxLock);
    TxCount = 0;
    plat::LeaveCriticalSection(&TxLock);
}

std::uint32_t TCustomCommPort::ReadBuf(void* destination, std::uint32_t count) {
    if (!Connected()) return 0;
    plat::EnterCriticalSection(&RxLock);
    const std::uint32_t waiting = RxCount;
    const std::uint32_t n = std::min(count, waiting);
    if (n > 0) {
        std::memcpy(destination, RxBuffer.data(), n);
        std::memmove(RxBuffer.data(), RxBuffer.data() + n, waiting - n);
        RxCount = waiting - n;
    }
    plat::LeaveCriticalSection(&RxLock);
    return n;
}

std::int16_t TCustomCommPort::ReadChar() {
    if (RxCount == 0) return -1;
    std::uint8_t byte = 0;
    if (ReadBuf(&byte, 1) != 1) return -1;
    return static_cast<std::int16_t>(byte);
}

std::uint32_t TCustomCommPort::WriteBuf(const void* source, std::uint32_t count) {
    if (!Connected()) return 0;
    plat::EnterCriticalSection(&TxLock);
    const std::uint32_t waiting = TxCount;
    const std::uint32_t n = std::min(count, FOutBuffSize - waiting);
    if (n > 0) {
        std::memcpy(TxBuffer.data() + waiting, source, n);
        TxCount = waiting + n;
    }
    plat::LeaveCriticalSection(&TxLock);
    return n;
}

std::uint32_t TCustomCommPort::WriteString(const std::string& text) {
    if (text.empty()) return 0;
    const std::uint32_t length =
        static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
    return WriteBuf(text.data(), length);
}

// An enumeration value outside its table would read past it; such a value is not stored.

bool TCustomCommPort::SetBaudRate(cpTBaudRate value) {
    if (value > br256000) return false;
    FBaudRate = value;
    return !Connected() || Line.ChangeSettings([value](plat::DCB& d) {
               d.BaudRate = BaudRateTable[value];
               plat::SetDcbFlags(d, SerialLineFlags);  // only this write sets the whole flags word
           });
}

bool TCustomCommPort::SetDataBits(cpTDataBits value) {
    if (value > db8) return false;
    FDataBits = value;
    return !Connected() ||
           Line.ChangeSettings([value](plat::DCB& d) { d.ByteSize = DataBitsTable[value]; });
}

bool TCustomCommPort::SetParity(cpTParity value) {
    if (value > paSpace) return false;
    FParity = value;
    return !Connected() ||
           Line.ChangeSettings([value](plat::DCB& d) { d.Parity = ParityTable[value]; });
}

bool TCustomCommPort::SetStopBits(cpTStopBits value) {
    if (value > sb2_0) return false;
    FStopBits = value;
    return !Connected() ||
           Line.ChangeSettings([value](plat::DCB& d) { d.StopBits = StopBitsTable[value]; });
}

// The sizes hold while the port is open, also when a size of 0 left it without a buffer:
// the workers size their transfers by them.

void TCustomCommPort::SetInBuffSize(std::uint32_t value) {
    if (!Connected()) FInBuffSize = value;
}

void TCustomCommPort::SetOutBuffSize(std::uint32_t value) {
    if (!Connected()) FOutBuffSize = value;
}
