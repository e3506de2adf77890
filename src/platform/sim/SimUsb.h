// A simulated Garmin USB device for tests: registered in the sim backend under a usbfs-like
// path (e.g. /dev/bus/usb/001/005), it answers the start packet and the product request the
// way a Garmin unit does on USB: interrupt packets of at most 64 bytes (a longer packet is
// split, so a packet of a multiple of 64 bytes ends with a full one), or the 12-byte
// data-available notification followed by the packet on the bulk pipe.
//
// Requests complete as the driver's do: they are accepted as pending and complete when the
// device has something to deliver, or when they are cancelled. By default everything happens
// on the thread that calls into the device, so tests are deterministic. With
// CompleteOnOwnThread each open gets a completion thread of its own that completes requests
// after a random delay, as usbfs does: the result lands in the caller's buffer and record on
// another thread, possibly while the caller is cancelling.
#pragma once

#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/SimBackend.h"

namespace plat::sim {

class SimGarminUsb : public std::enable_shared_from_this<SimGarminUsb> {
public:
    enum class Pipe { Interrupt, Bulk };
    struct Message {
        Pipe pipe;
        std::string bytes;
    };
    // How the unit answers a request.
    enum class Answer {
        Interrupt,   // the packet on the interrupt pipe
        Bulk,        // the data-available notification, then the packet on the bulk pipe
        NotifyOnly,  // the notification, and nothing on the bulk pipe
        None         // silence
    };

    static std::shared_ptr<SimGarminUsb> Create() { return std::make_shared<SimGarminUsb>(); }

    // ---- settings, made before the device is used -------------------------------------------
    std::string Description = "GPSMAP 60CSx Software Version 4.00";
    std::uint16_t ProductId = 0x0123;
    std::uint16_t SoftwareVersion = 400;
    Answer StartAnswer = Answer::Interrupt;
    Answer ProductAnswer = Answer::Bulk;
    // Every read request fails at once.
    bool FailRequests = false;
    // Every read request is accepted, then ends in an error.
    bool FailCompletions = false;
    // Completions come from a thread of the open, each after 0..MaxCompletionDelayMs.
    bool CompleteOnOwnThread = false;
    std::atomic<int> MaxCompletionDelayMs{5};  // may change while the device is open
    // When set, replaces the unit's own answers: what it sends for each packet written.
    std::function<std::vector<Message>(const std::string& packet)> Script;

    // ---- packets ----------------------------------------------------------------------------
    // A USB packet: 12-byte header (type, id, data size) and data.
    static std::string Packet(std::uint8_t type, std::uint16_t id, const std::string& data);
    // The 12-byte data-available notification.
    static std::string DataAvailable();
    // The product data packet this unit sends.
    std::string ProductPacket() const;

    // ---- in the backend ---------------------------------------------------------------------
    SimBackend::Opener Opener();
    void Register(SimBackend& backend, const std::string& path) {
        backend.AddDevice(path, Opener());
    }

    // ---- what the device saw ----------------------------------------------------------------
    std::vector<std::string> Written() const;
    // One letter per read request, in order: 'i' interrupt read, 'b' bulk read.
    std::string Requests() const;
    int Opens() const;
    // Requests accepted and not yet completed, over all opens.
    int Outstanding() const;

private:
    friend class SimGarminUsbHandle;
    std::vector<Message> AnswerTo(const std::string& packet) const;
    void Log(const std::string& written);
    void LogRequest(char kind);

    mutable std::mutex m_;
    std::vector<std::string> written_;
    std::string requests_;
    int opens_ = 0;
    int outstanding_ = 0;
};

}  // namespace plat::sim
