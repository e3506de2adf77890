// The COM namespace on Linux. We number ports the way Wine does, so that the numbers we
// report are the ones a Windows mapping program running under Wine on this machine sees.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/posix/PosixBackend.h"

namespace plat::posix {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    struct passwd pw{};
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && pw.pw_dir)
        return pw.pw_dir;
    return {};
}

// Where a node's family stands in the numbering, after Wine's three.
enum class Tier { Wine, BoardUart, VendorUsb, Bluetooth };

struct Family {
    const char* prefix;
    Tier tier;
    const char* what;
};

// Every family of serial nodes, in the order their ports are numbered (see README, "How COM
// numbers map to devices on Linux").
constexpr Family Families[] = {
    {"ttyS", Tier::Wine, "UART"},
    {"ttyUSB", Tier::Wine, "USB serial adapter"},
    {"ttyACM", Tier::Wine, "USB modem-class (CDC-ACM) device"},
    {"ttyAMA", Tier::BoardUart, "board UART (ARM PL011, Raspberry Pi)"},
    {"ttymxc", Tier::BoardUart, "board UART (NXP i.MX)"},
    {"ttyO", Tier::BoardUart, "board UART (TI OMAP)"},
    {"ttyTHS", Tier::BoardUart, "board UART (NVIDIA Tegra, Jetson)"},
    {"ttySAC", Tier::BoardUart, "board UART (Samsung Exynos)"},
    {"ttyMSM", Tier::BoardUart, "board UART (Qualcomm)"},
    {"ttyHS", Tier::BoardUart, "board UART (Qualcomm high-speed)"},
    {"ttyLP", Tier::BoardUart, "board UART (NXP LPUART)"},
    {"ttyPS", Tier::BoardUart, "board UART (Xilinx Zynq)"},
    {"ttyXRUSB", Tier::VendorUsb, "USB serial adapter (MaxLinear/Exar vendor driver)"},
    {"ttyCH343USB", Tier::VendorUsb, "USB serial adapter (WCH CH343/CH9102 vendor driver)"},
    {"rfcomm", Tier::Bluetooth, "Bluetooth serial link (RFCOMM)"},
};

// The family and number of a node's name: the prefix, then a decimal number with no leading
// zero ("ttyS0", "ttyS12"; not "ttyS01" nor "ttySAC0" for ttyS).
const Family* Split(const std::string& name, int& number) {
    for (const Family& f : Families) {
        const std::string prefix = f.prefix;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) continue;
        bool ok = true;
        for (char c : digits) ok = ok && c >= '0' && c <= '9';
        if (!ok) continue;
        number = std::stoi(digits);
        return &f;
    }
    return nullptr;
}

// Ports numbered from COM1 up: first Wine's (every /dev/ttyS* while they exist, then
// /dev/ttyUSB*, then /dev/ttyACM*), whose numbers a Windows program under Wine sees too; then
// the members of those three past a gap, the board UARTs, the vendor USB families and
// rfcomm, each by number. Rebuilt only when /dev changes, since a probe asks for all 255
// numbers in a row.
struct DevList {
    std::mutex m;
    struct timespec stamp{};
    std::string root;
    bool valid = false;
    std::vector<std::string> paths;
    std::size_t wine = 0;  // how many of them are numbered as Wine numbers them
};

DevList& Devices() {
    static DevList list;
    return list;
}

std::vector<std::string> ListNodes(const std::string& dev, std::size_t& wine) {
    // Each family's numbers that have a node.
    std::map<const Family*, std::set<int>> present;
    if (DIR* d = ::opendir(dev.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            int number = 0;
            if (const Family* f = Split(e->d_name, number)) present[f].insert(number);
        }
        ::closedir(d);
    }
    std::vector<std::string> paths;
    std::map<const Family*, std::set<int>> rest = present;
    for (const Family& f : Families) {
        if (f.tier != Tier::Wine) continue;
        std::set<int>& numbers = rest[&f];
        for (int i = 0; numbers.count(i); ++i) {
            paths.push_back(dev + f.prefix + std::to_string(i));
            numbers.erase(i);
        }
    }
    wine = paths.size();
    for (Tier tier : {Tier::Wine, Tier::BoardUart, Tier::VendorUsb, Tier::Bluetooth})
        for (const Family& f : Families)
            if (f.tier == tier)
                for (int i : rest[&f]) paths.push_back(dev + f.prefix + std::to_string(i));
    if (paths.size() > 255) paths.resize(255);
    wine = std::min(wine, paths.size());
    return paths;
}

std::string FallbackPath(int n, bool* afterWine = nullptr) {
    auto& list = Devices();
    const std::string dev = SystemRoot() + "dev/";
    struct stat st{};
    if (::stat(dev.c_str(), &st) != 0) return {};
    std::lock_guard<std::mutex> lock(list.m);
    if (!list.valid || list.root != dev || list.stamp.tv_sec != st.st_mtim.tv_sec ||
        list.stamp.tv_nsec != st.st_mtim.tv_nsec) {
        list.paths = ListNodes(dev, list.wine);
        list.stamp = st.st_mtim;
        list.root = dev;
        list.valid = true;
    }
    if (n < 1 || static_cast<std::size_t>(n) > list.paths.size()) return {};
    if (afterWine) *afterWine = static_cast<std::size_t>(n) > list.wine;
    return list.paths[static_cast<std::size_t>(n - 1)];
}

}  // namespace

std::string DosDevicesFolder() {
    std::string prefix;
    if (const char* wp = std::getenv("WINEPREFIX"); wp && *wp) {
        prefix = wp;
    } else {
        std::string home = HomeFolder();
        if (home.empty()) return {};
        prefix = home + "/.wine";
    }
    std::string folder = prefix + "/dosdevices";
    return IsDirectory(folder) ? folder : std::string();
}

std::string ComPortPath(int n) {
    if (n < 1 || n > 255) return {};
    std::string folder = DosDevicesFolder();
    if (folder.empty()) return FallbackPath(n);
    const std::string number = std::to_string(n);
    for (const char* name : {"com", "COM"}) {
        std::string entry = folder + "/" + name + number;
        struct stat st{};
        if (::lstat(entry.c_str(), &st) == 0) return entry;
    }
    return {};
}

bool NumberedAfterWine(int n) {
    bool after = false;
    return DosDevicesFolder().empty() && !FallbackPath(n, &after).empty() && after;
}

std::string SerialFamily(const std::string& name, bool* bluetooth) {
    int number = 0;
    const Family* f = Split(name, number);
    if (bluetooth) *bluetooth = f && f->tier == Tier::Bluetooth;
    return f ? f->what : std::string();
}

}  // namespace plat::posix
