// Every port a receiver sits on: the Linux port list beyond Wine's three families, what
// `ports -v` reads about a port's family, aliases and Bluetooth link, USB receivers with no
// port, and opens bounded in time (on a FIFO, on the sim backend, and in a whole probe).
// Everything lives below private roots; nothing here opens a real device of the machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/system/PortDetails.h"
#include "app/commands/Report.h"
#include "app/search/SearchContext.h"
#include "platform/BoundedOpen.h"
#include "platform/DeviceIds.h"
#include "platform/Platform.h"
#include "platform/posix/PosixBackend.h"
#include "platform/posix/PosixBoundedOpen.h"
#include "platform/sim/SimBackend.h"

namespace fs = std::filesystem;

namespace {

// A private system root and an empty Wine prefix (no dosdevices), so ports are numbered from
// the root's dev/.
class PrivateRoot : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qv-families-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        fs::create_directories(root / "dev");
        fs::create_directories(root / "prefix");
        ::setenv("WINEPREFIX", (root / "prefix").c_str(), 1);
        plat::posix::SetSystemRoot(root.string());
    }
    void TearDown() override {
        ::unsetenv("WINEPREFIX");
        plat::posix::SetSystemRoot("/");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void Node(const char* name) { std::ofstream(root / "dev" / name) << ""; }
    void Write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // The list is kept until dev/ changes; a test that changes it moves the time on.
    void Touch() {
        fs::last_write_time(root / "dev", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    }
    std::vector<std::string> Numbered() {
        std::vector<std::string> names;
        for (int n = 1; n <= 255; ++n) {
            const std::string path = plat::posix::ComPortPath(n);
            if (path.empty()) break;
            names.push_back(fs::path(path).filename().string());
        }
        return names;
    }
    plat::DWORD OpenError(int n) {
        plat::HANDLE h = plat::CreateFile("\\\\.\\COM" + std::to_string(n),
                                          plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                          plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
        if (h == plat::INVALID_HANDLE_VALUE) return plat::GetLastError();
        plat::CloseHandle(h);
        return plat::ERROR_SUCCESS;
    }
    fs::path root;
};

TEST_F(PrivateRoot, WinesFamiliesComeFirstThenEveryOtherSerialNodeInItsOrder) {
    for (const char* node : {"rfcomm0", "ttyCH343USB0", "ttyXRUSB0", "ttyPS0", "ttyLP0", "ttyHS0",
                             "ttyMSM0", "ttySAC2", "ttyTHS1", "ttyO2", "ttymxc1", "ttyAMA10",
                             "ttyAMA0", "ttyACM0", "ttyUSB1", "ttyS3", "ttyS1", "ttyS0",
                             // no family: not ports
                             "ttyS01", "ttySAC", "tty", "tty1", "console", "ttyUSBx", "rfcomm"})
        Node(node);
    const std::vector<std::string> expected = {
        // Wine's: each family while its numbers run on from 0
        "ttyS0", "ttyS1", "ttyACM0",
        // past a gap, in the same family order
        "ttyS3", "ttyUSB1",
        // board UARTs, vendor USB families, Bluetooth
        "ttyAMA0", "ttyAMA10", "ttymxc1", "ttyO2", "ttyTHS1", "ttySAC2", "ttyMSM0", "ttyHS0",
        "ttyLP0", "ttyPS0", "ttyXRUSB0", "ttyCH343USB0", "rfcomm0"};
    EXPECT_EQ(Numbered(), expected);
    EXPECT_FALSE(plat::posix::NumberedAfterWine(3));
    EXPECT_TRUE(plat::posix::NumberedAfterWine(4));

    // A new member of Wine's families takes its number; the rest move up behind it.
    Node("ttyUSB0");
    Touch();
    const std::vector<std::string> now = Numbered();
    ASSERT_GE(now.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 6),
              (std::vector<std::string>{"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS3"}));
}

TEST_F(PrivateRoot, ABoardUartSlotWithNoHardwareIsNoPort) {
    Node("ttyAMA0");
    Node("ttymxc0");
    Write(root / "sys/class/tty/ttyAMA0/type", "0\n");
    Write(root / "sys/class/tty/ttymxc0/type", "87\n");
    // An empty slot is absent, as a ttyS slot is; the other is a plain file here, never opened.
    EXPECT_EQ(OpenError(1), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenError(2), plat::ERROR_GEN_FAILURE);
}

TEST_F(PrivateRoot, PortsTellTheirFamilyAliasesAndBluetoothLink) {
    // The nodes are links to a character device of no port (the null device is never opened
    // here: only looked at).
    fs::create_symlink("/dev/null", root / "dev/ttyAMA0");
    fs::create_symlink("ttyAMA0", root / "dev/serial0");
    fs::create_symlink("/dev/ttyAMA0", root / "dev/gps0");  // absolute: below the root
    fs::create_directories(root / "dev/serial/by-path");
    fs::create_symlink("../../ttyAMA0", root / "dev/serial/by-path/platform-fe201000.serial");
    fs::create_symlink("/proc/self/fd/0", root / "dev/stdin");
    Node("rfcomm0");
    Write(root / "sys/class/tty/rfcomm0/address", "00:1A:7D:DA:71:13\n");
    Write(root / "sys/class/tty/rfcomm0/channel", "1\n");

    const portdetails::PortInfo uart = portdetails::DescribePort(1, false);
    EXPECT_EQ(uart.family, "board UART (ARM PL011, Raspberry Pi)");
    EXPECT_TRUE(uart.afterWine);
    EXPECT_EQ(uart.aliases, (std::vector<std::string>{
                                "/dev/gps0", "/dev/serial0",
                                "/dev/serial/by-path/platform-fe201000.serial"}));
    EXPECT_FALSE(uart.bluetooth);

    // rfcomm0 is a plain file: no aliases are looked for, its family and link still show.
    const portdetails::PortInfo bt = portdetails::DescribePort(2, false);
    EXPECT_EQ(bt.family, "Bluetooth serial link (RFCOMM)");
    ASSERT_TRUE(bt.bluetooth);
    EXPECT_EQ(bt.bluetooth->address, "00:1A:7D:DA:71:13");
    EXPECT_EQ(bt.bluetooth->channel, "1");

    // What the attributes hold is shown only when it is an address and a channel.
    Write(root / "sys/class/tty/rfcomm0/address", "\x1b[2J\n");
    Write(root / "sys/class/tty/rfcomm0/channel", "99\n");
    const portdetails::PortInfo odd = portdetails::DescribePort(2, false);
    ASSERT_TRUE(odd.bluetooth);
    EXPECT_EQ(odd.bluetooth->address, "");
    EXPECT_EQ(odd.bluetooth->channel, "");
}

// A USB tree below the root: one device per case, its interface, and what hangs below it.
class UsbTree : public PrivateRoot {
protected:
    fs::path Device(const std::string& name, const char* vendor, const char* product, int devnum) {
        const fs::path dev = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / name;
        Write(dev / "idVendor", std::string(vendor) + "\n");
        Write(dev / "idProduct", std::string(product) + "\n");
        Write(dev / "busnum", "1\n");
        Write(dev / "devnum", std::to_string(devnum) + "\n");
        return dev;
    }
    fs::path Interface(const fs::path& dev, const std::string& name, const char* cls,
                       const char* sub) {
        const fs::path itf = dev / name;
        Write(itf / "bInterfaceClass", std::string(cls) + "\n");
        Write(itf / "bInterfaceSubClass", std::string(sub) + "\n");
        fs::create_directories(root / "sys/bus/usb/devices");
        fs::create_directory_symlink(fs::relative(itf, root / "sys/bus/usb/devices"),
                                     root / "sys/bus/usb/devices" / name);
        return itf;
    }
    void Driver(const fs::path& itf, const std::string& driver) {
        const fs::path d = root / "sys/bus/usb/drivers" / driver;
        fs::create_directories(d);
        fs::create_directory_symlink(fs::relative(d, itf), itf / "driver");
    }
};

TEST_F(UsbTree, ReceiversPluggedInWithoutAPortSayWhyAndTheFix) {
    // A PL2303 with no driver; a CH340 that brltty took through usbfs; a u-blox 8 whose
    // modem-class interface has no driver; an adapter that works; a phone's vendor interface;
    // a Garmin USB receiver (served through usbfs, no port expected).
    Interface(Device("1-1", "067b", "2303", 2), "1-1:1.0", "ff", "00");
    const fs::path ch340 = Interface(Device("1-2", "1a86", "7523", 3), "1-2:1.0", "ff", "01");
    Driver(ch340, "usbfs");
    const fs::path ublox = Device("1-3", "1546", "01a8", 4);
    Interface(ublox, "1-3:1.0", "02", "02");
    Interface(ublox, "1-3:1.1", "0a", "00");
    const fs::path ftdi = Interface(Device("1-4", "0403", "6001", 5), "1-4:1.0", "ff", "ff");
    Driver(ftdi, "ftdi_sio");
    fs::create_directories(ftdi / "ttyUSB0");
    Interface(Device("1-5", "18d1", "4ee1", 6), "1-5:1.0", "ff", "ff");
    Interface(Device("1-6", "091e", "0003", 7), "1-6:1.0", "ff", "ff");
    // brltty, pid 812, has the CH340's usbfs node open.
    fs::create_directories(root / "proc/812/fd");
    Write(root / "proc/812/comm", "brltty\n");
    fs::create_symlink("/dev/bus/usb/001/003", root / "proc/812/fd/7");

    const auto found = portdetails::UnportedReceivers();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(UnportedWhat(found[0]),
              "USB 067b:2303 Prolific PL2303 serial adapter, as in many NMEA mice and cables "
              "(interface 1-1:1.0)");
    EXPECT_EQ(UnportedWhy(found[0]), "driver not loaded");
    EXPECT_EQ(UnportedFix(found[0]), "sudo modprobe pl2303");
    EXPECT_EQ(UnportedWhy(found[1]), "held through usbfs by brltty (pid 812)");
    const std::string hint = UnportedHint(found[1]);
    EXPECT_EQ(hint.rfind("Hint: USB 1a86:7523 QinHeng CH340 serial adapter is plugged in "
                         "but has no serial port: held through usbfs by brltty (pid 812) - "
                         "brltty, the braille display driver",
                         0),
              0u)
        << hint;
    EXPECT_EQ(UnportedWhat(found[2]),
              "USB 1546:01a8 u-blox 8 GPS/GNSS receiver (interface 1-3:1.0)");
    EXPECT_EQ(UnportedFix(found[2]), "sudo modprobe cdc_acm");

    // Any modem-class interface counts, known or not; one whose holder is unknown says so.
    fs::remove_all(root / "proc/812");
    Interface(Device("1-7", "2341", "0043", 8), "1-7:1.0", "02", "02");
    const auto later = portdetails::UnportedReceivers();
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(UnportedWhy(later[1]), "held through usbfs by another program");
    EXPECT_EQ(UnportedHint(later[3]),
              "Hint: USB 2341:0043 is plugged in but has no serial port: driver not loaded - "
              "sudo modprobe cdc_acm");
}

// Windows names a Bluetooth COM port's device after the remote device it connects to; an
// incoming port waits for any device and has zeros there.
TEST(BluetoothPortIds, TheRemoteAddressAndTheDirectionComeFromTheInstanceId) {
    const auto out = plat::ParseBluetoothPortId(
        "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1D80ECD3&0&00126f2a1c55_C00000000");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->address, "00:12:6F:2A:1C:55");
    EXPECT_FALSE(out->incoming);
    const auto in = plat::ParseBluetoothPortId(
        "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1D80ECD3&0&000000000000_00000003");
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->incoming);
    EXPECT_EQ(in->address, "");
    // A Bluetooth port whose ID does not end in an address is still one, with nothing told.
    const auto bare = plat::ParseBluetoothPortId("BTHENUM\\{00001101}\\7&1D80&0&XYZ");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->address, "");
    EXPECT_FALSE(bare->incoming);
    for (const char* other : {"USB\\VID_067B&PID_2303\\5&2a&0&1", "BTHENUM\\x", ""})
        EXPECT_FALSE(plat::ParseBluetoothPortId(other)) << other;
}

// ---- bounded opens ------------------------------------------------------------------------

std::size_t DescriptorsTo(const fs::path& target) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError) == target) ++n;
    }
    return n;
}

template <class Pred>
bool Eventually(Pred pred) {
    // Generous: what is awaited always happens; only a stalled machine makes it slow.
    for (int i = 0; i < 3000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A FIFO's reader blocks in open(2) until a writer comes: the honest stand-in for a node that
// connects on open.
TEST_F(PrivateRoot, AnOpenPastTheBoundIsAbandonedAndClosedWhenItCompletes) {
    const fs::path fifo = root / "slow";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const dev_t node = makedev(0, 4242);  // the key the slow open is known by
    int err = 0;
    EXPECT_EQ(plat::posix::OpenDeviceWithin(fifo, node, O_RDONLY | O_CLOEXEC, plat::OpenBoundMs, err), -1);
    EXPECT_EQ(err, ETIMEDOUT);
    EXPECT_TRUE(plat::posix::OpenTimedOut(node));
    // While that open is under way, another of the same device does not wait at all: it
    // fails as the first did, and opens nothing.
    err = 0;
    EXPECT_EQ(plat::posix::OpenDeviceWithin(fifo, node, O_RDONLY | O_CLOEXEC, plat::OpenBoundMs, err), -1);
    EXPECT_EQ(err, ETIMEDOUT);

    // A writer lets the abandoned open complete; its opener closes what it got.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(Eventually([&] { return !plat::posix::OpenUnderWay(node); }));
    EXPECT_EQ(DescriptorsTo(fifo), 1u);  // the writer's alone
    EXPECT_TRUE(plat::posix::OpenTimedOut(node));

    // Now the open ends within the bound: the caller gets the descriptor, the note goes.
    int fd = -1;
    ASSERT_TRUE(Eventually([&] {
        fd = plat::posix::OpenDeviceWithin(fifo, node, O_RDONLY | O_CLOEXEC, plat::OpenBoundMs, err);
        return fd >= 0;
    }));
    EXPECT_FALSE(plat::posix::OpenTimedOut(node));
    ::close(fd);
    ::close(writer);
}

// A device whose late open makes an object: the object must go when the open is abandoned.
class Counted : public plat::KernelObject {
public:
    explicit Counted(std::shared_ptr<std::atomic<int>> gone) : gone_(std::move(gone)) {}
    ~Counted() override { ++*gone_; }

private:
    std::shared_ptr<std::atomic<int>> gone_;
};

TEST(SlowSimPorts, ASlowOpenFailsAsGeneralFailureAndWhatItMadeLateIsDropped) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use(sim);
    auto gone = std::make_shared<std::atomic<int>>(0);
    sim.AddSlowDevice(plat::sim::ComName(1), 3000, [gone](plat::DWORD&) {
        return std::make_shared<Counted>(gone);
    });
    sim.AddSlowDevice(plat::sim::ComName(2), 0);
    auto open = [](int n) {
        plat::HANDLE h = plat::CreateFile(plat::sim::ComName(n), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                          0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
        if (h == plat::INVALID_HANDLE_VALUE) return plat::GetLastError();
        plat::CloseHandle(h);
        return plat::ERROR_SUCCESS;
    };
    EXPECT_EQ(open(1), plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(open(1), plat::ERROR_GEN_FAILURE);  // at once: the first is still connecting
    EXPECT_EQ(open(2), plat::ERROR_SUCCESS);      // a quick one is bounded and opens
    EXPECT_TRUE(Eventually([&] { return gone->load() == 1; }));
    EXPECT_EQ(sim.OpenedNames(), std::vector<std::string>{plat::sim::ComName(2)});
}

// The probe with four ports that take 5 s to open beside working ones: the slow ones are
// listed as General Failure, every other port as it is. (How long it takes is the
// benchmark's to print, never asserted here.)
TEST(SlowSimPorts, TheProbeListsSlowPortsAsGeneralFailure) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use(sim);
    for (int n : {2, 5, 9, 200}) sim.AddSlowDevice(plat::sim::ComName(n), 5000);
    sim.AddDevice(plat::sim::ComName(1), nullptr);
    sim.AddFailingDevice(plat::sim::ComName(3), plat::ERROR_ACCESS_DENIED);
    sim.AddDevice(plat::sim::ComName(201), nullptr);
    TSearchContext search{nullptr};
    search.ScanComPorts();
    for (int n : {2, 5, 9, 200}) {
        EXPECT_EQ(search.PortList[n].Exists, 1) << n;
        EXPECT_EQ(search.PortList[n].Status, psGeneralFailure) << n;
    }
    EXPECT_EQ(search.PortList[1].Status, psOK);
    EXPECT_EQ(search.PortList[3].Status, psInUse);
    EXPECT_EQ(search.PortList[201].Status, psOK);
    EXPECT_EQ(search.PortList[4].Exists, 0);
}

}  // namespace
