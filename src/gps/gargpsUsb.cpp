// Garmin's packets over USB: the overlapped write of a packet, the read loop over the
// driver's interrupt and bulk pipes, and the reply wait.
#include <algorithm>
#include <cstring>

#include "gps/gargpsUsb.h"
#include "platform/Platform.h"
#include "util/WaitHook.h"

void TGarminUsbTransport::NewRequestEvent() {
    GarminOverlapped.Internal = 0;
    GarminOverlapped.InternalHigh = 0;
    GarminOverlapped.hEvent = plat::CreateEvent(true, false);
}

void TGarminUsbTransport::CloseRequestEvent() {
    plat::CloseHandle(GarminOverlapped.hEvent);
    GarminOverlapped.hEvent = 0;
}

// Ends a request that is still outstanding: cancels it and waits until it has come back, so
// it cannot complete later into the buffer or the event that the caller is about to drop.
void TGarminUsbTransport::AbandonRequest() {
    plat::CancelIo(GarminUsbHandle);
    plat::DWORD ignored = 0;
    plat::GetOverlappedResult(GarminUsbHandle, &GarminOverlapped, &ignored, true);
}

namespace {

// The driver's "data available" notification: the packet waits on the bulk pipe.
bool DataAvailable(const GarminUsbArea& buffer, plat::DWORD n) {
    return n == 12 && buffer[0] == 0 && buffer[1] == 0 && buffer[2] == 0 && buffer[3] == 0 &&
           buffer[4] == 2;
}

}  // namespace

TGarminUsbStatus TGarminUsbTransport::ReadGarminUsb(std::int32_t& count, GarminUsbArea& destination) {
    // The request's own buffer. A request never outlives this call (a timed-out one is
    // cancelled and waited for), so it can live on the stack.
    GarminUsbArea buffer;
    std::size_t offset = 0;
    const plat::DWORD start = plat::GetTickCount();
    for (;;) {
        TGarminUsbStatus status = guDataDelivered;
        NewRequestEvent();
        plat::DWORD n = 0;
        const bool done =
            GarminBulkMode
                ? plat::ReadFile(GarminUsbHandle, buffer.data(), buffer.size(), &n,
                                 &GarminOverlapped)
                : plat::DeviceIoControl(GarminUsbHandle, IOCTL_GARMIN_INTERRUPT_READ, nullptr, 0,
                                        buffer.data(), buffer.size(), &n, &GarminOverlapped);
        if (!done) {
            n = 0;
            if (plat::GetLastError() == plat::ERROR_IO_PENDING) {
                const plat::DWORD wait =
                    plat::WaitForSingleObject(GarminOverlapped.hEvent, GarminUsbReadTimeout);
                if (wait == plat::WAIT_TIMEOUT) {
                    AbandonRequest();
                    CloseRequestEvent();
                    return guNoCompletion;
                }
                if (wait != plat::WAIT_OBJECT_0) {
                    AbandonRequest();
                    status = guRequestFailed;
                } else if (!plat::GetOverlappedResult(GarminUsbHandle, &GarminOverlapped, &n,
                                                      false)) {
                    // Woken while the request is still under way: it is pending still,
                    // and must not complete into `buffer` after this returns.
                    if (plat::GetLastError() == plat::ERROR_IO_INCOMPLETE) AbandonRequest();
                    // A request that ended in an error delivered nothing; taking it as an
                    // empty success would have the reply wait ask again and again.
                    n = 0;
                    status = guRequestFailed;
                }
            } else {
                status = guRequestFailed;
            }
        }
        CloseRequestEvent();
        n = std::min<plat::DWORD>(n, buffer.size());

        if (DataAvailable(buffer, n)) {
            // A unit that only ever announces data gets the read limit, not an endless loop.
            GarminBulkMode = true;
            if (plat::GetTickCount() - start > GarminUsbReadTimeout) return guNoCompletion;
            continue;
        }
        if (GarminBulkMode) {
            std::memcpy(destination.data(), buffer.data(), n);
            count = static_cast<std::int32_t>(n);
            return status;
        }
        // Interrupt packets are at most 64 bytes; a full one is continued by the next. The
        // joins stop when the area is full: nothing is written past its end.
        const std::size_t room = destination.size() - offset;
        const std::size_t take = std::min<std::size_t>(n, room);
        std::memcpy(destination.data() + offset, buffer.data(), take);
        offset += take;
        if (n == 64 && offset < destination.size()) continue;
        count = static_cast<std::int32_t>(offset);
        return status;
    }
}

void TGarminUsbTransport::Send(const std::string& packet) {
    NewRequestEvent();
    plat::DWORD written = 0;
    if (!plat::WriteFile(GarminUsbHandle, packet.data(), static_cast<plat::DWORD>(packet.size()),
                         &written, &GarminOverlapped) &&
        plat::GetLastError() == plat::ERROR_IO_PENDING) {
        plat::GetOverlappedResult(GarminUsbHandle, &GarminOverlapped, &written, true);
    }
    CloseRequestEvent();
}

bool TGarminUsbTransport::Receive(TGarminReply& reply, const std::string&) {
    wait_.Serve();
    GarminUsbArea area{};
    std::int32_t count = 0;
    TGarminUsbStatus status = guDataDelivered;
    // Empty reads are read again, but not for ever: a unit that keeps answering with nothing
    // has not answered once the read limit has passed.
    const plat::DWORD start = plat::GetTickCount();
    do {
        reply.GarminRxPacket.clear();
        count = 0;
        status = ReadGarminUsb(count, area);
        if (status == guDataDelivered && count == 0 &&
            plat::GetTickCount() - start > GarminUsbReadTimeout)
            return false;
    } while (status == guDataDelivered && count == 0);
    if (status == guNoCompletion || status == guRequestFailed) return false;
    // Only id, the top byte of the size and the data are kept, so the data starts at offset 2
    // as it does for a serial frame.
    if (count > 10) {
        reply.GarminRxPacket.assign(reinterpret_cast<const char*>(area.data()) + 10,
                                    static_cast<std::size_t>(count) - 10);
        reply.GarminRxPacket[0] = static_cast<char>(area[4]);
    }
    return true;
}

