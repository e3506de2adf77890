// A receiver at the far end of an in-process port whose driver counts line errors, as a real
// UART's does. It runs on a thread of its own, in real time: one burst per period at its own
// rate (the bursts gpssim's ports send: NMEA cycles, captures, the lost receivers' cases, UBX,
// SiRF and RTCM 3 frames, junk). While the port is set to its rate the burst's bytes arrive
// at the line's byte rate; at any other rate what a UART at that rate decodes of the burst
// arrives over the burst's time on the wire, with a framing error (CE_FRAME) for each
// character whose stop bit was low and CE_BREAK for a break; between bursts the line is idle.
// Nothing arrives while the port is closed. Stops on destruction.
//
//   auto peer = plat::sim::AddSimSerialPort(backend, 3);
//   testsupport::SimLineReceiver gps(peer, gpssim::NmeaReceiver{.baud = 38400});
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "GpsSim.h"
#include "platform/sim/SimSerial.h"

namespace testsupport {

class SimLineReceiver {
public:
    struct Options {
        // The rate of a noise or junk receiver, which has none of its own (others use theirs).
        unsigned baud = 9600;
        unsigned noiseBytesPerSecond = 100;
    };

    // Throws std::invalid_argument for a receiver that only answers (Magellan, Garmin).
    SimLineReceiver(std::shared_ptr<plat::sim::SimSerialPeer> peer, const gpssim::Receiver& receiver,
                    Options options);
    SimLineReceiver(std::shared_ptr<plat::sim::SimSerialPeer> peer, const gpssim::Receiver& receiver)
        : SimLineReceiver(std::move(peer), receiver, Options{}) {}
    ~SimLineReceiver();
    SimLineReceiver(const SimLineReceiver&) = delete;
    SimLineReceiver& operator=(const SimLineReceiver&) = delete;

    unsigned Baud() const { return baud_; }
    // Bursts sent so far, and characters that went out with a framing error or as a break.
    std::size_t Bursts() const { return bursts_; }
    std::size_t ErrorsInjected() const { return errors_; }

private:
    void Run();
    // Sleeps until `until` or until stopped; false when stopped.
    bool SleepUntil(std::chrono::steady_clock::time_point until);
    void SendBurst(const std::string& burst, std::chrono::steady_clock::time_point start);

    std::shared_ptr<plat::sim::SimSerialPeer> peer_;
    gpssim::BurstSource source_;
    unsigned baud_;
    std::chrono::milliseconds period_;
    std::atomic<std::size_t> bursts_{0};
    std::atomic<std::size_t> errors_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace testsupport
