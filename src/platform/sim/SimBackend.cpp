/*
 * Keeps simulated devices, drives and files in memory and answers the backend's queries from them.
 * Registration fills tables that opening, drive and file queries look up by exact string, and one
 * mutex guards those tables. An open copies its opener out under the lock, runs it unlocked and
 * then logs the name if an object came back.
 */
#include "platform/sim/SimBackend.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/BoundedOpen.h"

namespace plat::sim {

namespace {
// Stands for a device that opens but is never used, enough for the port probe.
class InertDevice : public KernelObject {};
}  // namespace

std::string ComName(int n) { return "\\\\.\\COM" + std::to_string(n); }

// An empty opener is replaced by one that yields an inert object, so the name still opens. Adding
// a name again replaces its opener but leaves a delay set for it in place.
void SimBackend::AddDevice(const std::string& name, Opener opener) {
    std::lock_guard<std::mutex> lock(m_);
    devices_[name] = opener ? std::move(opener) : Opener([](DWORD&) {
        return std::make_shared<InertDevice>();
    });
}

void SimBackend::AddFailingDevice(const std::string& name, DWORD error) {
    AddDevice(name, [error](DWORD& e) -> std::shared_ptr<KernelObject> {
        e = error;
        return nullptr;
    });
}

void SimBackend::AddSlowDevice(const std::string& name, DWORD openMs, Opener opener) {
    AddDevice(name, std::move(opener));
    // Taken only after AddDevice has returned, since that call locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_);
    slow_[name] = openMs;
}

std::string SimBackend::NewInstanceKey() {
    static std::atomic<unsigned> next{0};
    // The first key is "sim1 ". The trailing space keeps the number apart from a name appended to
    // it: without it, "sim1" + "1x" and "sim11" + "x" would be equal.
    return "sim" + std::to_string(++next) + " ";
}

void SimBackend::RemoveDevice(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_);
    devices_.erase(name);
    slow_.erase(name);
}

std::vector<std::string> SimBackend::OpenedNames() const {
    std::lock_guard<std::mutex> lock(m_);
    return opened_;
}

void SimBackend::AddDrive(const Drive& drive) {
    std::lock_guard<std::mutex> lock(m_);
    drives_.push_back(drive);
}

void SimBackend::AddFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    files_.insert(path);
}

std::shared_ptr<KernelObject> SimBackend::OpenDevice(const std::string& name, DWORD, DWORD,
                                                     DWORD, DWORD& error) {
    Opener opener;
    std::optional<DWORD> delay;
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = devices_.find(name);
        if (it == devices_.end()) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        // Copied so that the opener can run without the lock: a slow one does not hold up other
        // calls, and one that calls back into this backend does not deadlock.
        opener = it->second;
        if (auto slow = slow_.find(name); slow != slow_.end()) delay = slow->second;
    }
    std::shared_ptr<KernelObject> object;
    if (delay) {
        struct Opened {
            std::shared_ptr<KernelObject> object;
            // Reported when the opener returns no object and sets no code.
            DWORD error = ERROR_GEN_FAILURE;
        };
        const DWORD ms = *delay;
        auto opened = OpenWithin<Opened>(
            instance_ + name, OpenBoundMs,
            [opener, ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                Opened o;
                o.object = opener(o.error);
                return o;
            },
            [](Opened& late) { late.object.reset(); });
        if (!opened) {
            error = ERROR_GEN_FAILURE;
            return nullptr;
        }
        object = std::move(opened->object);
        if (!object) error = opened->error;
    } else {
        object = opener(error);
    }
    if (object) {
        // Failed opens are not logged; repeated successful ones appear once per open.
        std::lock_guard<std::mutex> lock(m_);
        opened_.push_back(name);
    }
    return object;
}

DWORD SimBackend::LogicalDriveStrings(DWORD bufferSize, char* buffer) {
    std::lock_guard<std::mutex> lock(m_);
    std::string list;
    for (const auto& d : drives_) {
        list += d.root;
        list.push_back('\0');
    }
    // Roots "C:\" and "D:\" make 8 characters with their terminators, and the closing NUL makes 9.
    // A buffer of 8 is left untouched and 9 is returned; a buffer of 9 is filled and 8 is
    // returned.
    if (list.size() + 1 > bufferSize) return static_cast<DWORD>(list.size() + 1);
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<DWORD>(list.size());
}

UINT SimBackend::DriveType(const std::string& root) {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& d : drives_)
        if (d.root == root) return d.type;
    return DRIVE_NO_ROOT_DIR;
}

bool SimBackend::FileExists(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    return files_.count(path) != 0;
}

}  // namespace plat::sim
