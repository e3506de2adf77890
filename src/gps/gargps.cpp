#include "gps/gargps.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "commport/CommPort.h"
#include "gps/SetupApi.h"
#include "ui/Application.h"
#include "util/GpsStrings.h"

namespace {
TCommPort* garPort = nullptr;

constexpr std::uint16_t ProductDataHeader = GarminHeader(0x10, 0xFF);
constexpr std::uint16_t NakHeader = GarminHeader(0x10, 0x15);
// At most this many negative acknowledgements and as many retransmissions per reply wait.
constexpr int MaxRetries = 7;
constexpr std::size_t MaxFrameBytes = 255;

#ifdef _WIN32
// The size fields the system's functions check on this platform.
constexpr std::uint32_t InterfaceDataSize = sizeof(SP_DEVICE_INTERFACE_DATA);
constexpr std::uint32_t DevInfoDataSize = sizeof(SP_DEVINFO_DATA);
constexpr std::uint32_t DetailDataSize = sizeof(void*) == 8 ? 8 : DeviceInterfaceDetailSize32;
const char* const UsbSupportMissing = "Cannot load Windows USB support dll (SetupApi.dll)";
#else
constexpr std::uint32_t InterfaceDataSize = DeviceInterfaceDataSize32;
constexpr std::uint32_t DevInfoDataSize = DevInfoDataSize32;
constexpr std::uint32_t DetailDataSize = DeviceInterfaceDetailSize32;
#endif
// A device path longer than this is not believed.
constexpr std::uint32_t MaxDetailSize = 65536;

std::string Bytes(std::initializer_list<std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::uint8_t Byte(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

void NewRequestEvent() {
    GarminOverlapped.Internal = 0;
    GarminOverlapped.InternalHigh = 0;
    GarminOverlapped.hEvent = plat::CreateEvent(true, false);
}

void CloseRequestEvent() {
    plat::CloseHandle(GarminOverlapped.hEvent);
    GarminOverlapped.hEvent = 0;
}

// Ends a request that is still outstanding: cancels it and waits until it has come back, so
// it cannot complete later into the buffer or the event that the caller is about to drop.
void AbandonRequest() {
    plat::CancelIo(GarminUsbHandle);
    plat::DWORD ignored = 0;
    plat::GetOverlappedResult(GarminUsbHandle, &GarminOverlapped, &ignored, true);
}

// The acknowledgement is the last packet of a serial exchange, and the caller purges and
// closes the port right after it. It has to be on the wire by then, or the unit never hears
// it: wait until the port's writer has handed it to the driver, then for its line time.
void LetSerialOutputLeave() {
    if (!garPort || !garPort->Connected()) return;
    const plat::DWORD start = plat::GetTickCount();
    while (garPort->OutCount() > 0 && plat::GetTickCount() - start < 1000) WaitMs(10);
    const std::uint32_t baud = BaudRateTable[garPort->BaudRate()];
    WaitMs(static_cast<std::int32_t>(GarminSerialAck.size() * 10 * 1000 / baud) + 20);
}

bool ReceiveUsbReply() {
    ui::Application().ProcessMessages();
    GarminUsbArea area{};
    std::int32_t count = 0;
    std::int32_t status = 0;
    // Empty reads are read again, but not for ever: a unit that keeps answering with nothing
    // has not answered once the read limit has passed.
    const plat::DWORD start = plat::GetTickCount();
    do {
        GarminRxPacket.clear();
        count = 0;
        status = ReadGarminUsb(count, area);
        if (status == 0 && count == 0 && plat::GetTickCount() - start > GarminUsbReadTimeout)
            return false;
    } while (status == 0 && count == 0);
    if (status == 2 || status == 3) return false;
    // Only id, the top byte of the size and the data are kept, so the data starts at offset 2
    // as it does for a serial frame.
    if (count > 10) {
        GarminRxPacket.assign(reinterpret_cast<const char*>(area.data()) + 10,
                              static_cast<std::size_t>(count) - 10);
        GarminRxPacket[0] = static_cast<char>(area[4]);
    }
    return true;
}

bool ReceiveSerialReply(const std::string& request) {
    auto& app = ui::Application();
    const auto window = static_cast<plat::DWORD>(GarminReplyTimeout);
    int badChecksums = 0;
    int nakReplies = 0;
    std::string frame;
    for (;;) {
        // An attempt: a fresh 500 ms window and an empty frame.
        bool awaited = true;
        bool timedOut = false;
        const plat::DWORD start = plat::GetTickCount();
        frame.clear();
        std::uint8_t prev = 0;
        bool newAttempt = false;
        while (!newAttempt) {
            const int c = garPort && garPort->CharReady() ? garPort->ReadChar() : -1;
            if (c >= 0) {
                const bool endSeen = c == 0x03 && prev == 0x10;
                if (c == 0x10 && prev == 0x10) {
                    prev = 0;  // the second half of a doubled 0x10
                } else {
                    prev = static_cast<std::uint8_t>(c);
                    frame.push_back(static_cast<char>(c));
                }
                if (frame.size() > MaxFrameBytes) return false;
                const std::size_t n = frame.size();
                if (n > 2 && Byte(frame, n - 2) == 0x10 && Byte(frame, n - 1) == 0x03 &&
                    endSeen) {
                    const std::uint16_t header = GarminHeader(Byte(frame, 0), Byte(frame, 1));
                    GarminRxChecksum = Byte(frame, n - 3);
                    // Bytes ahead of a frame can make it as short as three bytes; then there
                    // is no body between the first byte and the checksum.
                    GarminRxPacket = n >= 4 ? frame.substr(1, n - 4) : std::string();
                    bool handled = false;
                    if (!GarminChecksumOk() && ++badChecksums <= MaxRetries) {
                        const std::uint8_t id = GarminRxPacket.empty() ? 0 : Byte(GarminRxPacket, 0);
                        const std::string nak = GarminNakFrame(id);
                        WaitMs(50);
                        SendGarminPacket(nak);
                        newAttempt = handled = true;
                    }
                    if (!handled) {
                        if (GarminReplyHeaders.count(header)) {
                            awaited = false;
                        } else if (header == NakHeader && ++nakReplies <= MaxRetries) {
                            WaitMs(100);
                            SendGarminPacket(request);
                            newAttempt = true;
                        } else {
                            frame.clear();
                            prev = 0;
                        }
                    }
                    if (newAttempt) break;
                }
            }
            const plat::DWORD elapsed = plat::GetTickCount() - start;  // wrap-safe
            if (elapsed > window) timedOut = true;
            app.ProcessMessages();
            if (!awaited || timedOut) return !timedOut;
            // Nothing waiting: sleep until a byte, a hand-over or a window event arrives, or
            // until the window has run out, instead of spinning.
            if (!(garPort && garPort->CharReady())) {
                const plat::DWORD now = plat::GetTickCount() - start;
                if (now <= window) app.WaitForWork(window + 1 - now);
            }
        }
    }
}

}  // namespace

void SetGarminPort(TCommPort* port) { garPort = port; }

bool GarminUsbMode = false;
bool GarminBulkMode = false;
plat::HANDLE GarminUsbHandle = 0;
plat::OVERLAPPED GarminOverlapped{};
std::string GarminRxPacket;
std::int32_t GarminRxChecksum = 0;
std::set<std::uint16_t> GarminReplyHeaders;
std::int32_t GarminReplyTimeout = 500;

const std::string GarminSerialProductRequest = Bytes({0x10, 0xFE, 0x00, 0x02, 0x10, 0x03});
const std::string GarminSerialAck = Bytes({0x10, 0x06, 0x02, 0xFF, 0x00, 0xF9, 0x10, 0x03});
const std::string GarminUsbStartPacket =
    Bytes({0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
const std::string GarminUsbProductRequest =
    Bytes({0x14, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});

std::uint8_t GarminChecksum(const std::string& body) {
    std::uint8_t sum = 0;
    for (char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return static_cast<std::uint8_t>(256 - sum);
}

bool GarminChecksumOk() {
    if (GarminUsbMode) return true;  // USB packets carry no checksum
    return GarminChecksum(GarminRxPacket) == GarminRxChecksum;
}

bool VerifyGarminChecksum() {
    if (GarminChecksumOk()) return true;
    ui::Application().MessageBox("The Data returned from the GPS fails the Checksum",
                                 "GPS Communication Failure", ui::MsgIcon::Information);
    return false;
}

std::string GarminNakFrame(std::uint8_t id) {
    std::string body = Bytes({0x15, 0x02, id, 0x00});
    body.push_back(static_cast<char>(GarminChecksum(body)));
    std::string frame(1, '\x10');
    for (char c : body) {
        frame.push_back(c);
        if (c == '\x10') frame.push_back(c);
    }
    frame += "\x10\x03";
    return frame;
}

void SendGarminPacket(const std::string& packet) {
    if (!GarminUsbMode) {
        if (garPort) garPort->WriteString(packet);
        return;
    }
    NewRequestEvent();
    plat::DWORD written = 0;
    if (!plat::WriteFile(GarminUsbHandle, packet.data(), static_cast<plat::DWORD>(packet.size()),
                         &written, &GarminOverlapped) &&
        plat::GetLastError() == plat::ERROR_IO_PENDING) {
        plat::GetOverlappedResult(GarminUsbHandle, &GarminOverlapped, &written, true);
    }
    CloseRequestEvent();
}

std::int32_t ReadGarminUsb(std::int32_t& count, GarminUsbArea& destination) {
    // The request's own buffer. A request never outlives this call (a timed-out one is
    // cancelled and waited for), so it can live on the stack.
    GarminUsbArea buffer;
    std::size_t offset = 0;
    const plat::DWORD start = plat::GetTickCount();
    for (;;) {
        std::int32_t status = 0;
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
                    return 2;
                }
                if (wait != plat::WAIT_OBJECT_0) {
                    AbandonRequest();
                    status = 3;
                } else if (!plat::GetOverlappedResult(GarminUsbHandle, &GarminOverlapped, &n,
                                                      false)) {
                    // Woken while the request is still under way: it is pending still,
                    // and must not complete into `buffer` after this returns.
                    if (plat::GetLastError() == plat::ERROR_IO_INCOMPLETE) AbandonRequest();
                    // A request that ended in an error delivered nothing; taking it as an
                    // empty success would have the reply wait ask again and again.
                    n = 0;
                    status = 3;
                }
            } else {
                status = 3;
            }
        }
        CloseRequestEvent();
        n = std::min<plat::DWORD>(n, buffer.size());

        if (n == 12 && buffer[0] == 0 && buffer[1] == 0 && buffer[2] == 0 && buffer[3] == 0 &&
            buffer[4] == 2) {
            // Data available: the packet waits on the bulk pipe. A unit that only ever
            // announces data gets the read limit, not an endless loop.
            GarminBulkMode = true;
            if (plat::GetTickCount() - start > GarminUsbReadTimeout) return 2;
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

bool ReceiveGarminReply(const std::string& request) {
    return GarminUsbMode ? ReceiveUsbReply() : ReceiveSerialReply(request);
}

std::string RequestGarminProduct() {
    std::string result;
    GarminReplyHeaders = {ProductDataHeader};
    const std::string& request = GarminUsbMode ? GarminUsbProductRequest : GarminSerialProductRequest;
    SendGarminPacket(request);
    if (!ReceiveGarminReply(request) || !VerifyGarminChecksum()) return result;
    // Data starts at offset 2: product id, software version, then the description.
    if (GarminRxPacket.size() > 6) {
        const auto zero = GarminRxPacket.find('\0', 6);
        result = GarminRxPacket.substr(6, zero == std::string::npos ? std::string::npos : zero - 6);
    }
    if (!GarminUsbMode) {
        SendGarminPacket(GarminSerialAck);
        LetSerialOutputLeave();
    }
    return result;
}

std::string GetGarminSerialProduct() {
    GarminUsbMode = false;
    std::string result = RequestGarminProduct();
    GarminBulkMode = false;
    return result;
}

std::string GetGarminUsbProduct() {
    GarminUsbMode = true;
    std::string result;
    if (!OpenGarminUsb()) return result;
    result = RequestGarminProduct();
    GarminBulkMode = false;
    return result;
}

bool OpenGarminUsb() {
    if (!SetupApiBound() && !BindSetupApi()) {
#ifdef _WIN32
        ui::ShowMessage(UsbSupportMissing);
#else
        ui::ShowMessage("Cannot load USB support library (" + SetupApiLibraryName + ")");
#endif
        return false;
    }
    GarminBulkMode = false;

    HDEVINFO set = SetupDiGetClassDevsA(&GarminDeviceInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == SETUPAPI_INVALID_HDEVINFO) return false;

    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = InterfaceDataSize;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GarminDeviceInterfaceClass, 0, &iface)) {
        SetupDiDestroyDeviceInfoList(set);
        return false;
    }

    SP_DEVINFO_DATA info{};
    info.cbSize = DevInfoDataSize;
    std::uint32_t needed = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, &info);
    // A size that leaves no room for a path, or an absurd one, ends the open: nothing is
    // reserved from it, and no block is read or written past what was reserved.
    if (needed <= DevicePathOffset || needed > MaxDetailSize) {
        SetupDiDestroyDeviceInfoList(set);
        return false;
    }
    const std::size_t blockSize = 2 * static_cast<std::size_t>(needed);
    // Zeroed and in 32-bit units, so the record is aligned and its text always ends in
    // the block.
    auto block = std::make_unique<std::uint32_t[]>((blockSize + 3) / 4);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.get());
    detail->cbSize = DetailDataSize;
    const bool haveDetail =
        SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, nullptr) != 0;
    if (!haveDetail) {
        SetupDiDestroyDeviceInfoList(set);
        return false;
    }
    const char* text = reinterpret_cast<const char*>(block.get()) + DevicePathOffset;
    const std::string path(text, strnlen(text, blockSize - DevicePathOffset - 1));

    GarminUsbHandle = plat::CreateFile(path, plat::GENERIC_READ | plat::GENERIC_WRITE,
                                       plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                       plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    if (GarminUsbHandle == plat::INVALID_HANDLE_VALUE) {
        GarminUsbHandle = 0;  // zero stands for "no device open"
        SetupDiDestroyDeviceInfoList(set);
        return false;
    }
    GarminOverlapped.hEvent = 0;
    GarminOverlapped.Offset = 0;
    GarminOverlapped.OffsetHigh = 0;

    // Any answer to the start packet shows a device that talks.
    SendGarminPacket(GarminUsbStartPacket);
    GarminUsbArea area{};
    std::int32_t count = 0;
    const bool ok = ReadGarminUsb(count, area) == 0;

    block.reset();
    SetupDiDestroyDeviceInfoList(set);
    return ok;
}

void CloseGarminUsb() {
    if (GarminUsbHandle != 0) plat::CloseHandle(GarminUsbHandle);
    GarminUsbHandle = 0;
}
