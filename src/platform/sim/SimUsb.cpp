/*
 * Simulates a USB device with an interrupt pipe and a bulk pipe. Write logs the packet and queues
 * the messages that answer it; Read and IoControl file requests, and these are paired with queued
 * bytes at once or on a completion thread after a random delay. Each handle has its own queues and
 * requests under its own mutex, while logs and counters sit in the device under another; where
 * both are held, the handle's is taken first.
 */
#include "platform/sim/SimUsb.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>

namespace plat::sim {

namespace {
constexpr DWORD IoctlInterruptRead = 0x00222140;
constexpr std::size_t InterruptPacketSize = 64;

// Appends the low bytes of value, lowest first, so 0xFF in 2 bytes becomes FF 00. Ask for at most
// 4 bytes, the width of value.
void PutLe(std::string& s, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
}  // namespace

// One open of the device: its pipes and its outstanding requests.
class SimGarminUsbHandle : public KernelObject {
public:
    explicit SimGarminUsbHandle(std::shared_ptr<SimGarminUsb> device)
        : device_(std::move(device)), async_(device_->CompleteOnOwnThread) {
        // Started in the body, when every member the thread uses has been constructed.
        if (async_) completer_ = std::thread([this] { CompleteLater(); });
    }
    ~SimGarminUsbHandle() override { StopCompleter(); }

    void OnClose() override {
        // Done before m_ is taken: joining a thread that needs m_ to wake up would deadlock.
        StopCompleter();
        std::lock_guard<std::mutex> lock(m_);
        CompleteAll(ERROR_OPERATION_ABORTED);
    }

    bool Write(const void* buffer, DWORD count, DWORD* written, OVERLAPPED* ov) override {
        std::string packet(static_cast<const char*>(buffer), count);
        device_->Log(packet);
        {
            std::lock_guard<std::mutex> lock(m_);
            // AnswerTo may run the test's script with m_ held, so a script must not call back into
            // this handle.
            for (auto& m : device_->AnswerTo(packet)) {
                if (m.pipe == SimGarminUsb::Pipe::Bulk) {
                    bulk_.push_back(m.bytes);
                    continue;
                }
                // The interrupt pipe moves at most 64 bytes per packet.
                std::size_t at = 0;
                // A message of 150 bytes becomes packets of 64, 64 and 22, one of 64 stays a
                // single packet, and an empty one still makes an empty packet.
                do {
                    interrupt_.push_back(m.bytes.substr(at, InterruptPacketSize));
                    at += InterruptPacketSize;
                } while (at < m.bytes.size());
            }
            Serve();
        }
        if (!ov) {
            if (written) *written = count;
            return true;
        }
        // The record is finished before the return but reported as pending, so the caller takes
        // its overlapped path and gets the count from the record.
        ov->Internal = STATUS_PENDING;
        CompleteOverlapped(ov, ov->hEvent, ERROR_SUCCESS, count);
        SetLastError(ERROR_IO_PENDING);
        return false;
    }

    bool Read(void* buffer, DWORD count, DWORD*, OVERLAPPED* ov) override {
        device_->LogRequest('b');
        return Accept(SimGarminUsb::Pipe::Bulk, buffer, count, ov);
    }

    bool IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD*,
                   OVERLAPPED* ov) override {
        if (code != IoctlInterruptRead) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        device_->LogRequest('i');
        return Accept(SimGarminUsb::Pipe::Interrupt, out, outSize, ov);
    }

    // Ends requests on both pipes and succeeds also when there are none. Queued packets stay for
    // later requests.
    bool Cancel() override {
        std::lock_guard<std::mutex> lock(m_);
        CompleteAll(ERROR_OPERATION_ABORTED);
        return true;
    }

private:
    struct Request {
        SimGarminUsb::Pipe pipe;
        void* buffer;
        DWORD size;
        OVERLAPPED* ov;
        HANDLE event;  // the record's event when the request was made
        std::uint64_t id;
    };

    // Always returns false: the last error tells a filed request, ERROR_IO_PENDING, from a refused
    // one, even if Serve has already completed it. A request without a record is refused, since
    // its result could not be delivered.
    bool Accept(SimGarminUsb::Pipe pipe, void* buffer, DWORD size, OVERLAPPED* ov) {
        if (device_->FailRequests || !ov) {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        ov->Internal = STATUS_PENDING;
        ov->InternalHigh = 0;
        {
            std::lock_guard<std::mutex> lock(device_->m_);
            ++device_->outstanding_;
        }
        std::lock_guard<std::mutex> lock(m_);
        pending_.push_back({pipe, buffer, size, ov, ov->hEvent, ++lastId_});
        Serve();
        SetLastError(ERROR_IO_PENDING);
        return false;
    }

    std::deque<std::string>& QueueOf(const Request& r) {
        return r.pipe == SimGarminUsb::Pipe::Bulk ? bulk_ : interrupt_;
    }
    bool Ready(const Request& r) { return device_->FailCompletions || !QueueOf(r).empty(); }

    // Completes the request at `it` from its pipe; the caller holds m_.
    std::vector<Request>::iterator CompleteOne(std::vector<Request>::iterator it) {
        // Tested before the queue is touched, because Ready then passes requests whose queue is
        // empty.
        if (device_->FailCompletions) {
            Complete(*it, ERROR_GEN_FAILURE, 0);
            return pending_.erase(it);
        }
        auto& queue = QueueOf(*it);
        std::string& next = queue.front();
        // A request takes from one packet at most and leaves what does not fit: a bulk message of
        // 150 bytes serves a request of 100 and then one of 50.
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(next.size(), it->size));
        std::memcpy(it->buffer, next.data(), n);
        next.erase(0, n);
        if (next.empty()) queue.pop_front();
        Complete(*it, ERROR_SUCCESS, n);
        return pending_.erase(it);
    }

    // The caller holds m_.
    void Serve() {
        if (async_) {
            cv_.notify_all();
            return;
        }
        // Requests are served oldest first on each pipe, and one whose pipe is empty does not hold
        // up the other pipe.
        for (auto it = pending_.begin(); it != pending_.end();)
            it = Ready(*it) ? CompleteOne(it) : std::next(it);
    }

    // The completion thread: picks a request that can complete, lets a random time pass
    // (during which the caller may cancel it), then completes it if it is still pending.
    void CompleteLater() {
        std::mt19937 random(std::random_device{}());
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] {
                return stop_ || std::any_of(pending_.begin(), pending_.end(),
                                            [this](const Request& r) { return Ready(r); });
            });
            if (stop_) return;
            const auto first = std::find_if(pending_.begin(), pending_.end(),
                                            [this](const Request& r) { return Ready(r); });
            // The wait below releases m_, so pending_ may change and iterators may go stale; the
            // id finds the request again or shows that it was cancelled.
            const std::uint64_t id = first->id;
            const int delay = std::uniform_int_distribution<int>(
                0, std::max(0, device_->MaxCompletionDelayMs.load()))(random);
            cv_.wait_for(lock, std::chrono::milliseconds(delay), [this] { return stop_; });
            if (stop_) return;
            const auto it = std::find_if(pending_.begin(), pending_.end(),
                                         [id](const Request& r) { return r.id == id; });
            if (it != pending_.end() && Ready(*it)) CompleteOne(it);
        }
    }

    void StopCompleter() {
        {
            std::lock_guard<std::mutex> lock(m_);
            // Set under m_, so the thread cannot miss it between testing stop_ and going to sleep.
            stop_ = true;
        }
        cv_.notify_all();
        // A thread cannot join itself. After a join joinable is false, so the destructor can
        // repeat what OnClose did.
        if (completer_.joinable() && completer_.get_id() != std::this_thread::get_id())
            completer_.join();
    }

    // The caller holds m_.
    void CompleteAll(DWORD error) {
        for (auto& r : pending_) Complete(r, error, 0);
        pending_.clear();
    }

    void Complete(const Request& r, DWORD error, DWORD bytes) {
        {
            std::lock_guard<std::mutex> lock(device_->m_);
            // Lowered before the record is completed, so a caller woken by it finds Outstanding
            // already updated.
            --device_->outstanding_;
        }
        CompleteOverlapped(r.ov, r.event, error, bytes);
    }

    std::shared_ptr<SimGarminUsb> device_;
    const bool async_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread completer_;
    std::uint64_t lastId_ = 0;
    std::deque<std::string> interrupt_;
    std::deque<std::string> bulk_;
    std::vector<Request> pending_;
};

// The header has 12 bytes: type, 3 zeros, id in 2, 2 zeros and the data length in 4. An id of 6
// with 4 bytes of data gives 16 bytes in all, with 06 00 at offset 4 and 04 00 00 00 at offset 8.
std::string SimGarminUsb::Packet(std::uint8_t type, std::uint16_t id, const std::string& data) {
    std::string p;
    p.push_back(static_cast<char>(type));
    PutLe(p, 0, 3);
    PutLe(p, id, 2);
    PutLe(p, 0, 2);
    PutLe(p, static_cast<std::uint32_t>(data.size()), 4);
    return p + data;
}

std::string SimGarminUsb::DataAvailable() { return Packet(0, 2, ""); }

std::string SimGarminUsb::ProductPacket() const {
    std::string data;
    PutLe(data, ProductId, 2);
    PutLe(data, SoftwareVersion, 2);
    data += Description;
    data.push_back('\0');
    return Packet(0x14, 0xFF, data);
}

std::vector<SimGarminUsb::Message> SimGarminUsb::AnswerTo(const std::string& packet) const {
    if (Script) return Script(packet);
    if (packet.size() < 12) return {};
    const auto type = static_cast<std::uint8_t>(packet[0]);
    // Without the unsigned casts a byte such as 0xFE could be sign-extended and spoil the id.
    const auto id = static_cast<std::uint16_t>(static_cast<std::uint8_t>(packet[4]) |
                                               (static_cast<std::uint8_t>(packet[5]) << 8));
    Answer answer;
    std::string reply;
    if (type == 0 && id == 5) {  // start session: "session started" with the unit id
        answer = StartAnswer;
        std::string unitId;
        PutLe(unitId, 0x3A5C1E07, 4);
        reply = Packet(0, 6, unitId);
    } else if (type == 0x14 && id == 0xFE) {  // product request
        answer = ProductAnswer;
        reply = ProductPacket();
    } else {
        return {};
    }
    switch (answer) {
        case Answer::Interrupt: return {{Pipe::Interrupt, reply}};
        case Answer::Bulk: return {{Pipe::Interrupt, DataAvailable()}, {Pipe::Bulk, reply}};
        // Announces data but queues none on the bulk pipe, so a read there can stay pending.
        case Answer::NotifyOnly: return {{Pipe::Interrupt, DataAvailable()}};
        case Answer::None: break;
    }
    return {};
}

SimBackend::Opener SimGarminUsb::Opener() {
    // A weak pointer, so a stored opener does not keep the device alive; once it is gone, opens
    // fail. The device must be owned by a shared_ptr, or every open fails. Several handles may be
    // open at once.
    std::weak_ptr<SimGarminUsb> weak = weak_from_this();
    return [weak](DWORD& error) -> std::shared_ptr<KernelObject> {
        auto device = weak.lock();
        if (!device) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(device->m_);
            ++device->opens_;
        }
        return std::make_shared<SimGarminUsbHandle>(device);
    };
}

void SimGarminUsb::Log(const std::string& written) {
    std::lock_guard<std::mutex> lock(m_);
    written_.push_back(written);
}

void SimGarminUsb::LogRequest(char kind) {
    std::lock_guard<std::mutex> lock(m_);
    requests_.push_back(kind);
}

std::vector<std::string> SimGarminUsb::Written() const {
    std::lock_guard<std::mutex> lock(m_);
    return written_;
}

std::string SimGarminUsb::Requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
}

int SimGarminUsb::Opens() const {
    std::lock_guard<std::mutex> lock(m_);
    return opens_;
}

int SimGarminUsb::Outstanding() const {
    std::lock_guard<std::mutex> lock(m_);
    return outstanding_;
}

}  // namespace plat::sim
