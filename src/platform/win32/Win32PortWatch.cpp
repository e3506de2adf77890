// Ports coming and going on Windows. A hidden window registered for the device interfaces of
// COM ports and of Garmin's USB receivers gets WM_DEVICECHANGE; whatever the message says, the
// COM names are then read again and compared with the last reading, so every change maps to
// the COM number the port list gives and a change told twice comes once. The names are read
// with QueryDosDevice, which opens nothing: a receiver's line is left alone.
//
// A top-level window (not a message-only one) also gets DBT_DEVNODES_CHANGED, which Windows broadcasts
// to top-level windows for drivers that register no interface, as some USB serial drivers
// do. cfgmgr32's CM_Register_Notification would do without a window, but it exists only from
// Windows 8 on and not in Wine; the window works on every system this program runs on.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "platform/PortWatch.h"
#include "platform/win32/Win32DeviceClasses.h"

namespace plat {

namespace {

const wchar_t* const WindowClass = L"QuorvanePortWatch";

// COMn -> what the name stands for (the system's device path), for every COM name now.
std::map<int, std::string> ReadComNames() {
    std::map<int, std::string> names;
    wchar_t target[1024];
    for (int n = 1; n <= 255; ++n) {
        const std::wstring name = L"COM" + std::to_wstring(n);
        const DWORD got = QueryDosDeviceW(name.c_str(), target, 1024);
        if (got == 0) continue;
        std::string device;
        for (const wchar_t* c = target; *c; ++c)
            device += (*c >= 0x20 && *c < 0x7f) ? static_cast<char>(*c) : '?';
        names[n] = device;
    }
    return names;
}

class Win32PortWatch : public PortWatch {
public:
    ~Win32PortWatch() override {
        for (HDEVNOTIFY n : notifications_)
            if (n) UnregisterDeviceNotification(n);
        if (window_) DestroyWindow(window_);
        if (wake_) CloseHandle(wake_);
    }

    bool Open(std::string* error) {
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!wake_) {
            if (error) *error = "an event cannot be made (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        present_ = ReadComNames();
        return true;
    }

    std::vector<std::string> Sources() const override { return {"devicechange"}; }

    std::vector<PortChange> Wait() override {
        std::vector<PortChange> changes;
        // Windows hands a window's messages to the thread that made it: the first Wait makes
        // it on the thread that will wait.
        if (!window_) {
            if (!MakeWindow()) {
                Fail("the window that gets device notices cannot be made (error " +
                     std::to_string(GetLastError()) + ")");
                return changes;
            }
            // What changed between Open (or the failure) and now is not lost.
            Compare(changes);
            if (failed_) {
                failed_ = false;
                trouble_ += (trouble_.empty() ? "" : "; ") + std::string("watching again");
            }
        }
        while (changes.empty()) {
            const DWORD woke = MsgWaitForMultipleObjects(1, &wake_, FALSE, INFINITE, QS_ALLINPUT);
            if (woke == WAIT_OBJECT_0) break;
            if (woke != WAIT_OBJECT_0 + 1) {
                Fail("waiting for device notices failed (error " + std::to_string(GetLastError()) +
                     ")");
                return changes;
            }
            MSG msg;
            while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            // Sent messages (WM_DEVICECHANGE is sent) were delivered inside PeekMessage.
            if (changed_.exchange(false)) Compare(changes);
            changes.insert(changes.end(), garminChanges_.begin(), garminChanges_.end());
            garminChanges_.clear();
        }
        return changes;
    }

    void Interrupt() override { SetEvent(wake_); }

    std::string TakeTrouble() override {
        std::string t;
        t.swap(trouble_);
        return t;
    }

private:
    // Said once; then a pause (an interrupt ends it) before the next Wait tries again, so a
    // caller going round Wait() never spins.
    void Fail(const std::string& why) {
        if (!failed_)
            trouble_ = why + "; trying again every " + std::to_string(RetryAfterMs / 1000) + " s";
        failed_ = true;
        WaitForSingleObject(wake_, RetryAfterMs);
    }

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_DEVICECHANGE &&
            (wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE ||
             wp == DBT_DEVNODES_CHANGED)) {
            if (auto* self = reinterpret_cast<Win32PortWatch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
                self->changed_ = true;
                if (wp != DBT_DEVNODES_CHANGED) self->Interface(wp == DBT_DEVICEARRIVAL, lp);
            }
            return TRUE;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    // A Garmin USB receiver has no COM name to compare: its interface's notice is the change.
    void Interface(bool arrived, LPARAM lp) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
            header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
            return;
        const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lp);
        if (!IsEqualGUID(iface->dbcc_classguid, GarminInterface)) return;
        // The name runs to the end of the record the system sized, terminated or not.
        const std::size_t room = (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) /
                                 sizeof(wchar_t);
        std::string name;
        for (std::size_t i = 0; i < room && iface->dbcc_name[i]; ++i) {
            const wchar_t c = iface->dbcc_name[i];
            name += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
        }
        // Told once: the same interface again, or gone without having come, is no change.
        const bool known = garmins_.count(name) != 0;
        if (arrived == known) return;
        if (arrived) garmins_.insert(name);
        else garmins_.erase(name);
        garminChanges_.push_back({arrived, 0, name, "devicechange", true});
    }

    bool MakeWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = WindowClass;
        // A second watch in the same program finds the class already there.
        if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        window_ = CreateWindowExW(0, WindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  wc.hInstance, nullptr);
        // Without a desktop (a service, Wine without a display) only a message-only window
        // can be made; it misses the broadcasts but still gets the interfaces' notices.
        if (!window_)
            window_ = CreateWindowExW(0, WindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      wc.hInstance, nullptr);
        if (!window_) return false;
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        for (const GUID& g : {ComPortInterface, GarminInterface}) {
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = g;
            notifications_.push_back(
                RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
        }
        return true;
    }

    void Compare(std::vector<PortChange>& changes) {
        std::map<int, std::string> now = ReadComNames();
        for (const auto& [n, device] : present_) {
            const auto it = now.find(n);
            if (it == now.end() || it->second != device) changes.push_back({false, n, device, "devicechange"});
        }
        for (const auto& [n, device] : now) {
            const auto it = present_.find(n);
            if (it == present_.end() || it->second != device) changes.push_back({true, n, device, "devicechange"});
        }
        present_ = std::move(now);
    }

    HANDLE wake_ = nullptr;
    HWND window_ = nullptr;
    std::vector<HDEVNOTIFY> notifications_;
    std::atomic<bool> changed_{false};
    std::map<int, std::string> present_;
    std::set<std::string> garmins_;
    std::vector<PortChange> garminChanges_;
    bool failed_ = false;
    std::string trouble_;
};

}  // namespace

std::unique_ptr<PortWatch> OpenPortWatch(std::string* error) {
    auto watch = std::make_unique<Win32PortWatch>();
    if (!watch->Open(error)) return nullptr;
    return watch;
}

}  // namespace plat
