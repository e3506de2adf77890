// The whole Garmin product query over the serial link, fed through the sim port: the unit's
// answer to each frame the program writes (the request, every NAK and retransmission, the
// acknowledgement) is the next piece of the input, so NAK storms, DLE runs, flipped checksums
// and over-long frames all arrive through the serial component's read worker.
//
// Time is virtual: when the program would sleep with nothing on the line, the tick counter
// jumps by the sleep instead, so a reply window that runs out costs no real half second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "FuzzSupport.h"
#include "commport/CommPort.h"
#include "gps/gargps.h"
#include "platform/sim/SimSerial.h"
#include "platform/TestHooks.h"
#include "ui/Application.h"
#include "ui/ApplicationWait.h"

namespace {

class VirtualClock : public ui::FrontEnd {
public:
    VirtualClock(plat::sim::SimSerialPeer& peer, TCommPort& port) : peer_(peer), port_(port) {}
    bool HasEventSource() const override { return true; }
    void Wake() override {
        std::lock_guard<std::mutex> lock(m_);
        woken_ = true;
        cv_.notify_all();
    }
    void WaitEvents(std::uint32_t ms) override {
        std::unique_lock<std::mutex> lock(m_);
        if (!woken_) {
            // Bytes on their way (in the driver queue, in the writer, in an answer being
            // sent) are given real time to arrive; a quiet line is skipped over.
            const bool busy = peer_.InQueue() > 0 || port_.OutCount() > 0 || answering;
            cv_.wait_for(lock, std::chrono::milliseconds(busy ? 50 : 2), [this] { return woken_; });
            if (!woken_) {
                shift_ += ms;
                plat::SetTickShift(shift_);
            }
        }
        woken_ = false;
    }
    void ShowMessage(const std::string&, const std::string&, ui::MsgIcon) override {}
    std::atomic<bool> answering{false};

private:
    plat::sim::SimSerialPeer& peer_;
    TCommPort& port_;
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
    plat::DWORD shift_ = 0;
};

struct Rig {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    std::shared_ptr<plat::sim::SimSerialPeer> peer = plat::sim::AddSimSerialPort(sim, 1);
    TCommPort port{nullptr};
    VirtualClock clock{*peer, port};
    TGarminSerialTransport serial{ui::ApplicationWait(), &port};
    TGarminLink garmin{serial};
    std::mutex m;
    std::vector<std::string> answers;
    std::size_t next = 0;

    Rig() {
        ui::Application().SetFrontEnd(&clock);
        port.SetComNumber(cnCOM1);
        port.SetBaudRate(br9600);
        if (!port.Open()) fuzz::Fail("the sim port does not open");
        peer->SetWriteHook([this](plat::sim::SimSerialPeer& p, const std::string&) {
            clock.answering = true;
            std::string answer;
            {
                std::lock_guard<std::mutex> lock(m);
                if (next < answers.size()) answer = answers[next++];
            }
            if (!answer.empty()) p.Send(answer);
            clock.answering = false;
            clock.Wake();
        });
    }
};

Rig& TheRig() {
    static Rig* rig = new Rig;  // lives as long as the process: its workers may still run
    return *rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& rig = TheRig();
    fuzz::Reader in(data, size);
    {
        std::lock_guard<std::mutex> lock(rig.m);
        rig.answers.clear();
        rig.next = 0;
        while (!in.Empty()) rig.answers.push_back(in.Piece(true));
    }
    rig.port.PurgeIn();
    (void)rig.peer->TakeWritten();
    rig.garmin.GarminRxPacket.clear();

    const std::string product = rig.garmin.GetGarminProduct().Description;

    FUZZ_CHECK(rig.garmin.GarminRxPacket.size() <= 255);
    FUZZ_CHECK(product.size() <= rig.garmin.GarminRxPacket.size());
    FUZZ_CHECK(product.find('\0') == std::string::npos);
    // At most the request, 7 NAKs, 7 retransmissions and the acknowledgement.
    std::lock_guard<std::mutex> lock(rig.m);
    FUZZ_CHECK(rig.next <= 16);
    return 0;
}
