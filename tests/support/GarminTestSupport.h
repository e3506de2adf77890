// What the Garmin tests share: a front end that records message boxes, a fake sysfs tree
// for the device-interface library, and a scripted Garmin unit on a sim serial port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "gps/gargps.h"
#include "platform/sim/SimSerial.h"
#include "ui/Application.h"

namespace garmintest {

struct MessageRecord {
    std::string text;
    std::string caption;
    ui::MsgIcon icon;
};

struct RecordingFrontEnd : ui::FrontEnd {
    std::vector<MessageRecord> boxes;
    void ShowMessage(const std::string& text, const std::string& caption,
                     ui::MsgIcon icon) override {
        boxes.push_back({text, caption, icon});
    }
    RecordingFrontEnd() { ui::Application().SetFrontEnd(this); }
    ~RecordingFrontEnd() override { ui::Application().SetFrontEnd(nullptr); }
};

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// A fake root with sys/bus/usb/devices/<name>/{idVendor,idProduct,busnum,devnum}; the
// device-interface library reads it while the fixture lives.
class FakeSysfs {
public:
    FakeSysfs() : root_(testsupport::MakeTempDir("garmin-sysfs")) {
        std::filesystem::create_directories(Devices());
        ::setenv("QUORVANE_SYSTEM_ROOT", root_.c_str(), 1);
    }
    ~FakeSysfs() {
        ::unsetenv("QUORVANE_SYSTEM_ROOT");
        testsupport::RemoveTree(root_);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    void AddDevice(const std::string& name, const std::string& vendor,
                   const std::string& product, int bus, int dev) {
        const std::string dir = Devices() + name + "/";
        std::filesystem::create_directories(dir);
        Write(dir + "idVendor", vendor + "\n");
        Write(dir + "idProduct", product + "\n");
        Write(dir + "busnum", std::to_string(bus) + "\n");
        Write(dir + "devnum", std::to_string(dev) + "\n");
    }
    void AddGarmin(const std::string& name, int bus, int dev) {
        AddDevice(name, "091e", "0003", bus, dev);
    }
    const std::string& Root() const { return root_; }

private:
    std::string Devices() const { return root_ + "/sys/bus/usb/devices/"; }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    std::string root_;
};

// A serial frame as a unit sends it: id, size, data and checksum, 0x10 doubled.
inline std::string Frame(std::uint8_t id, const std::string& data, bool badChecksum = false) {
    std::string body;
    body.push_back(static_cast<char>(id));
    body.push_back(static_cast<char>(data.size()));
    body += data;
    std::uint8_t sum = GarminChecksum(body);
    if (badChecksum) sum = static_cast<std::uint8_t>(sum + 1);
    body.push_back(static_cast<char>(sum));
    std::string frame(1, '\x10');
    for (char c : body) {
        frame.push_back(c);
        if (c == '\x10') frame.push_back(c);
    }
    return frame + "\x10\x03";
}

inline std::string ProductData(const std::string& description) {
    return Frame(0xFF, Bytes({0xC2, 0x00, 0xA4, 0x01}) + description + std::string(1, '\0'));
}

// A Garmin unit on a sim serial port: splits what the program writes into frames (as sent,
// stuffing included) and answers each through a script.
class SerialUnit {
public:
    using Script = std::function<std::string(const std::string& frame, int index)>;

    SerialUnit(std::shared_ptr<plat::sim::SimSerialPeer> peer, Script script)
        : peer_(std::move(peer)), script_(std::move(script)) {
        peer_->SetWriteHook([this](plat::sim::SimSerialPeer& p, const std::string& bytes) {
            for (char c : bytes) {
                std::string answer;
                {
                    std::lock_guard<std::mutex> lock(m_);
                    if (!Take(static_cast<std::uint8_t>(c))) continue;
                    frames_.push_back(pending_);
                    pending_.clear();
                    framed_.notify_all();
                    if (script_) answer = script_(frames_.back(), static_cast<int>(frames_.size()) - 1);
                }
                if (!answer.empty()) p.Send(answer);
            }
        });
    }
    ~SerialUnit() { peer_->SetWriteHook(nullptr); }

    std::vector<std::string> Frames() const {
        std::lock_guard<std::mutex> lock(m_);
        return frames_;
    }
    // Waits until the unit has heard `n` frames (the port's writer sends within about
    // 100 ms); false when they do not come in time.
    bool WaitForFrames(std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(2)) const {
        std::unique_lock<std::mutex> lock(m_);
        return framed_.wait_for(lock, timeout,
                                [&] { return frames_.size() >= n; });
    }
    int Count(const std::string& frame) const {
        int n = 0;
        for (auto& f : Frames()) n += f == frame;
        return n;
    }

private:
    // True when `c` ended a frame.
    bool Take(std::uint8_t c) {
        if (pending_.empty() && c != 0x10) return false;  // between frames: noise
        pending_.push_back(static_cast<char>(c));
        if (pending_.size() < 2) return false;
        if (c == 0x10 && !half_) {
            half_ = true;  // a 0x10: either the first of a doubled pair or the end's DLE
            return false;
        }
        if (half_ && c == 0x03) {
            half_ = false;
            return pending_.size() >= 4;
        }
        half_ = false;
        return false;
    }

    std::shared_ptr<plat::sim::SimSerialPeer> peer_;
    Script script_;
    mutable std::mutex m_;
    mutable std::condition_variable framed_;
    std::string pending_;
    bool half_ = false;
    std::vector<std::string> frames_;
};

}  // namespace garmintest
