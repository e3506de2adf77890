// The drive check of the Magellan chain: the walk over the drive list on the sim backend, and
// the Linux drive list and drive types read from a fake /proc and /sys tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/forms/Unit1.h"
#include "platform/Platform.h"
#include "platform/posix/PosixBackend.h"
#include "platform/sim/SimBackend.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

const std::string Heading = "Looking for Magellan USB GPS in File Transfer Mode .....";

Lines Found(const std::string& drive) {
    return {"", "Magellan GPS found as Disk Drive : " + drive, ""};
}

Lines Report(const Lines& finds = {}) {
    Lines out{"", Heading, ""};
    out.insert(out.end(), finds.begin(), finds.end());
    return out;
}

// Lines is a std::vector of std::string, so argument-dependent lookup searches only std; the
// operator is found because it stands in the same namespace as its callers. The left list is taken
// by value, so the caller's own stays untouched.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The main window on a backend of the test's choosing.
class DriveSearch : public ::testing::Test {
protected:
    // Runs one search under the given backend. The forms are created and destroyed within the
    // scope of use, and the results are copied into the fixture before DestroyForms, since the
    // window they are read from is gone afterwards.
    void Run(plat::Backend& backend) {
        plat::sim::ScopedBackend use(backend);
        CreateForms();
        fmMainform->FindMagellanUsb();
        report = fmMainform->Memo1.Lines.Lines();
        phase = fmMainform->Label4.Caption();
        reported = fmMainform->ReceiverReported();
        DestroyForms();
    }
    Lines report;
    std::string phase;
    bool reported = false;
};

TEST_F(DriveSearch, ReportsRemovableDrivesHoldingTheMarkerInListOrder) {
    plat::sim::SimBackend sim;
    sim.AddDrive({"A:\\", plat::DRIVE_REMOVABLE});
    sim.AddDrive({"C:\\", plat::DRIVE_FIXED});
    sim.AddDrive({"E:\\", plat::DRIVE_REMOVABLE});  // the folder, not the file
    sim.AddDrive({"F:\\", plat::DRIVE_REMOVABLE});
    sim.AddDrive({"G:\\", plat::DRIVE_REMOVABLE});  // a card slot without a card
    sim.AddDrive({"H:\\", plat::DRIVE_REMOVABLE});
    // Four drives hold the marker file, but A: is passed over and C: is fixed, which leaves F: and
    // H:. E: has only the folder, and G: has no file at all.
    for (const char* d : {"A:", "C:", "F:", "H:"})
        sim.AddFile(std::string(d) + "\\My POIs\\Default POI File.upt");
    sim.AddFile("E:\\My POIs\\Other POI File.upt");
    Run(sim);
    EXPECT_EQ(report, Report(Found("F:\\") + Found("H:\\")));
    EXPECT_EQ(phase, "Checking Com Ports");
    EXPECT_TRUE(reported);
}

TEST_F(DriveSearch, NothingFoundLeavesOnlyTheHeading) {
    plat::sim::SimBackend sim;
    sim.AddDrive({"C:\\", plat::DRIVE_FIXED});
    sim.AddFile("C:\\My POIs\\Default POI File.upt");
    sim.AddDrive({"a:\\", plat::DRIVE_REMOVABLE});  // a lower-case a: is still drive A:
    sim.AddFile("a:\\My POIs\\Default POI File.upt");
    Run(sim);
    EXPECT_EQ(report, Report());
    EXPECT_FALSE(reported);
}

// Watches the process error mode while the drives are looked at.
class ErrorModeWatch : public plat::sim::SimBackend {
public:
    bool FileExists(const std::string& path) override {
        // SetErrorMode returns the mode it replaces, so the current one is read by setting 0 and
        // then put back before the real file test.
        plat::UINT mode = plat::SetErrorMode(0);
        plat::SetErrorMode(mode);
        modes.push_back(mode);
        return SimBackend::FileExists(path);
    }
    std::vector<plat::UINT> modes;
};

TEST_F(DriveSearch, FileTestsRunWithCriticalErrorsSilencedAndTheModeIsResetAfter) {
    ErrorModeWatch sim;
    sim.AddDrive({"E:\\", plat::DRIVE_REMOVABLE});
    sim.AddDrive({"F:\\", plat::DRIVE_REMOVABLE});
    // The mode starts at 7 and must be 0 at the end: the search resets it and does not bring back
    // the value it found.
    plat::SetErrorMode(7);
    Run(sim);
    EXPECT_EQ(sim.modes, (std::vector<plat::UINT>{plat::SEM_FAILCRITICALERRORS,
                                                   plat::SEM_FAILCRITICALERRORS}));
    EXPECT_EQ(plat::SetErrorMode(0), 0u);
}

TEST_F(DriveSearch, ALongDriveListIsReadWhole) {
    // Linux mount tables pass 512 bytes easily; the receiver may sort after that point.
    plat::sim::SimBackend sim;
    sim.SetPathSeparator('/');
    // Each path is 31 characters and takes 32 bytes with its NUL, so the 40 fixed drives fill 1280
    // bytes ahead of the receiver's entry. Counting from 100 keeps the numbers at three digits.
    for (int i = 0; i < 40; ++i)
        sim.AddDrive({"/a/long/mount/point/number/" + std::to_string(100 + i) + "/",
                      plat::DRIVE_FIXED});
    sim.AddDrive({"/media/user/GPS/", plat::DRIVE_REMOVABLE});
    sim.AddFile("/media/user/GPS/My POIs/Default POI File.upt");
    Run(sim);
    EXPECT_EQ(report, Report(Found("/media/user/GPS/")));
}

// A backend that writes `list` (up to the buffer's size) and returns `length`, whatever the
// list holds: the walk must trust the length and nothing beyond it.
class FixedList : public plat::sim::SimBackend {
public:
    plat::DWORD LogicalDriveStrings(plat::DWORD size, char* buffer) override {
        std::memcpy(buffer, list.data(), std::min<std::size_t>(size, list.size()));
        return length;
    }
    std::string list;
    plat::DWORD length = 0;
};

TEST_F(DriveSearch, TheWalkStopsAfterTheReturnedLength) {
    FixedList sim;
    sim.list = std::string("F:\\\0G:\\\0\0", 9);
    sim.length = 7;  // G:\ is cut before its NUL
    // Both drives hold the marker, so a walk that ran past the length would report G: too. Taking
    // two characters of d drops its backslash, which the file path brings itself.
    for (const char* d : {"F:\\", "G:\\"}) {
        sim.AddDrive({d, plat::DRIVE_REMOVABLE});
        sim.AddFile(std::string(d, 2) + "\\My POIs\\Default POI File.upt");
    }
    Run(sim);
    EXPECT_EQ(report, Report(Found("F:\\")));
}

TEST_F(DriveSearch, AFullBufferWithoutTerminatorIsNotReadPast) {
    FixedList sim;
    // There is no NUL within the returned length, so no entry is ever complete and none may be
    // reported.
    sim.list = std::string(512, 'x');
    sim.length = 512;
    Run(sim);
    EXPECT_EQ(report, Report());
}

TEST_F(DriveSearch, AFailingListLooksAtNoDrive) {
    FixedList sim;
    // The buffer holds a well-formed list naming a drive with the marker, but a length of 0 means
    // failure and its content must be ignored.
    sim.list = std::string("F:\\\0\0", 5);
    sim.length = 0;
    sim.AddDrive({"F:\\", plat::DRIVE_REMOVABLE});
    sim.AddFile("F:\\My POIs\\Default POI File.upt");
    Run(sim);
    EXPECT_EQ(report, Report());
}

TEST(DriveRoot, DropsOneTrailingSeparatorAfterTrimming) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use(sim);
    struct Case {
        char sep;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {'\\', "E:\\", "E:"},           {'\\', "  E:\\  ", "E:"}, {'\\', "\\", "\\"},
        {'\\', "E:", "E:"},             {'\\', "E:\\\\", "E:\\"}, {'\\', "", ""},
        {'\\', "/media/x/", "/media/x/"}, {'/', "/media/x/", "/media/x"}, {'/', "/", "/"},
        {'/', " / ", "/"},
    };
    for (const auto& c : cases) {
        sim.SetPathSeparator(c.sep);
        EXPECT_EQ(DriveRoot(c.in), c.out) << "'" << c.in << "' with " << c.sep;
    }
}

// ---- Linux: a fake machine in a folder -------------------------------------------------------

class FakeRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvane-drives-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // From here the backend takes its /proc and /sys files from under root, and the mount
        // points it reports carry root in front.
        plat::posix::SetSystemRoot(root);
    }
    void TearDown() override {
        plat::posix::SetSystemRoot("/");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void Write(const std::string& relative, const std::string& text) {
        fs::path p = fs::path(root) / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // A disk and its partitions in sysfs, linked from sys/dev/block and sys/class/block the
    // way the kernel links them.
    void Disk(const std::string& devicePath, const std::string& name, int major, int minor,
              const char* removable, std::vector<int> partitions) {
        const std::string disk = "sys/devices/" + devicePath + "/block/" + name;
        Write(disk + "/removable", std::string(removable) + "\n");
        Link(disk, major, minor, name);
        for (int p : partitions) {
            // A name ending in a digit gets a p before the partition number: sda gives sda1,
            // mmcblk0 gives mmcblk0p1.
            const std::string part = name + (std::isdigit(name.back()) ? "p" : "") +
                                     std::to_string(p);
            Write(disk + "/" + part + "/partition", std::to_string(p) + "\n");
            // The partition's minor number is the disk's plus p: sdb at 8:16 has sdb1 at 8:17, the
            // number its mount line carries.
            Link(disk + "/" + part, major, minor + p, part);
        }
    }
    void Link(const std::string& target, int major, int minor, const std::string& name) {
        fs::create_directories(fs::path(root) / "sys/dev/block");
        fs::create_directories(fs::path(root) / "sys/class/block");
        // Both link folders sit two levels below sys/.
        const std::string up = "../../" + target.substr(std::string("sys/").size());
        fs::create_directory_symlink(
            up, fs::path(root) / "sys/dev/block" /
                    (std::to_string(major) + ":" + std::to_string(minor)));
        fs::create_directory_symlink(up, fs::path(root) / "sys/class/block" / name);
    }
    std::vector<std::string> DriveStrings(plat::DWORD size = 4096) {
        std::vector<char> buffer(size);
        plat::DWORD n = plat::GetLogicalDriveStrings(size, buffer.data());
        std::vector<std::string> out;
        // A result above size is the size needed, with nothing written to the buffer, so there is
        // nothing to split.
        if (n == 0 || n > size) return out;
        // The step is the length of the entry just added plus its NUL.
        for (std::size_t i = 0; i < n; i += out.back().size() + 1)
            out.emplace_back(buffer.data() + i);
        return out;
    }
    std::string root;
};

// The doubled backslashes put octal escapes into the file: \040 is a space, \011 a tab, \012 a
// line feed, \134 a backslash. /media/user/GPS is mounted three times, and the last line, 8:33,
// decides its type. 4294967297 is 2^32 + 1, which would pass for major number 1 if cut to 32 bits.
const char* const MountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:45 /@home /home rw shared:2 - btrfs /dev/sda2 rw\n"
    "30 22 8:17 / /media/user/NO\\040NAME rw shared:40 - vfat /dev/sdb1 rw\n"
    "31 22 8:33 / /media/user/GPS rw shared:41 - vfat /dev/sdc1 rw\n"
    "32 31 0:50 / /media/user/GPS rw shared:42 - tmpfs tmpfs rw\n"
    "33 31 8:33 / /media/user/GPS rw shared:43 - vfat /dev/sdc1 rw\n"
    "34 22 179:1 / /run/media/card rw shared:44 - vfat /dev/mmcblk0p1 rw\n"
    "35 22 8:49 / /mnt/gone rw shared:45 - ext4 /dev/sdd1 rw\n"
    "36 22 8:17 / /mnt/odd\\011tab\\012nl\\134bs rw shared:46 - vfat /dev/sdb1 rw\n"
    "37 22 0:52 / /media/user rw shared:47 - tmpfs tmpfs rw\n"
    "garbage line\n"
    // Device numbers that are not whole numbers: lines the kernel never wrote.
    "38 22 -1:0 / /mnt/negative rw - ext4 /dev/sde1 rw\n"
    "39 22 8x:1 / /mnt/junk rw - ext4 /dev/sde2 rw\n"
    "40 22 4294967297:1 / /mnt/wraps rw - ext4 /dev/sde3 rw\n"
    "41 22 8:99999999999999999999999 / /mnt/huge rw - ext4 /dev/sde4 rw\n"
    "42 22 :1 / /mnt/empty rw - ext4 /dev/sde5 rw\n";

TEST_F(FakeRoot, DriveStringsAreSortedDecodedMountPointsWithASlash) {
    Write("proc/self/mountinfo", MountInfo);
    const std::string r = root;
    // Three mounts on GPS give one entry, and the garbage line and those with malformed device
    // numbers give none.
    EXPECT_EQ(DriveStrings(), (std::vector<std::string>{
                                  r + "/", r + "/home/", r + "/media/user/",
                                  r + "/media/user/GPS/", r + "/media/user/NO NAME/",
                                  r + "/mnt/gone/", r + "/mnt/odd\ttab\nnl\\bs/", r + "/proc/",
                                  r + "/run/media/card/"}));
}

TEST_F(FakeRoot, ASmallBufferGetsTheSizeNeeded) {
    Write("proc/self/mountinfo",
          "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n23 22 0:21 / /proc rw - proc proc rw\n");
    // Each entry brings its own NUL; the one that closes the whole list is not part of this text.
    const std::string list = root + "/" + '\0' + root + "/proc/" + '\0';
    std::vector<char> buffer(list.size() + 1, 'x');
    // One byte short: the size needed counts the closing NUL, while the length returned on success
    // does not.
    EXPECT_EQ(plat::GetLogicalDriveStrings(static_cast<plat::DWORD>(list.size()), buffer.data()),
              list.size() + 1);
    EXPECT_EQ(buffer[0], 'x');  // nothing written
    EXPECT_EQ(plat::GetLogicalDriveStrings(static_cast<plat::DWORD>(buffer.size()), buffer.data()),
              list.size());
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), list + '\0');
}

TEST_F(FakeRoot, NoMountTableMeansNoList) {
    char buffer[16] = "x";
    EXPECT_EQ(plat::GetLogicalDriveStrings(sizeof buffer, buffer), 0u);
    EXPECT_EQ(plat::GetDriveType(root + "/"), plat::DRIVE_NO_ROOT_DIR);
}

TEST_F(FakeRoot, DriveTypesComeFromTheBackingDisk) {
    Write("proc/self/mountinfo", MountInfo);
    // Partitions 1 and 2 get 8:1 and 8:2. The mount line of /home carries 0:45 instead, so its
    // disk can be found only through the source name /dev/sda2.
    Disk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sda", 8, 0, "0", {1, 2});
    Disk("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host4/target4:0:0/4:0:0:0", "sdb", 8, 16,
         "1", {1});
    // A USB reader that does not call itself removable.
    Disk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host5/target5:0:0/5:0:0:0", "sdc", 8, 32,
         "0", {1});
    // Neither a removable flag nor a USB path marks this disk, yet a card on an mmc host is still
    // expected to be removable.
    Disk("pci0000:00/0000:00:1c.0/mmc_host/mmc0/mmc0:aaaa", "mmcblk0", 179, 0, "0", {1});
    const std::string r = root;
    struct Case {
        std::string drive;
        plat::UINT type;
    };
    // A mount point is accepted with or without its final slash. Mounts without a block device
    // behind them, such as tmpfs and proc, are of unknown type; a path that is no mount point has
    // no root.
    const Case cases[] = {
        {r + "/", plat::DRIVE_FIXED},
        {r + "/home/", plat::DRIVE_FIXED},  // btrfs: anonymous number, source names sda2
        {r + "/media/user/NO NAME/", plat::DRIVE_REMOVABLE},
        {r + "/media/user/NO NAME", plat::DRIVE_REMOVABLE},
        {r + "/media/user/GPS/", plat::DRIVE_REMOVABLE},  // the last mount stacked there
        {r + "/run/media/card/", plat::DRIVE_REMOVABLE},
        {r + "/mnt/odd\ttab\nnl\\bs/", plat::DRIVE_REMOVABLE},
        {r + "/media/user/", plat::DRIVE_UNKNOWN},
        {r + "/proc/", plat::DRIVE_UNKNOWN},
        {r + "/mnt/gone/", plat::DRIVE_UNKNOWN},  // no such block device any more
        {r + "/media/", plat::DRIVE_NO_ROOT_DIR},
        {"/", plat::DRIVE_NO_ROOT_DIR},  // outside the fake machine
    };
    for (const auto& c : cases) EXPECT_EQ(plat::GetDriveType(c.drive), c.type) << c.drive;
}

TEST_F(FakeRoot, TheSearchFindsAReceiverMountedOnLinux) {
    Write("proc/self/mountinfo", MountInfo);
    Disk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sda", 8, 0, "0", {1, 2});
    Disk("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host4/target4:0:0/4:0:0:0", "sdb", 8, 16,
         "1", {1});
    // The root is mounted from sda1, a fixed disk, so this marker must not be reported.
    Write("My POIs/Default POI File.upt", "on the fixed root\n");
    Write("media/user/NO NAME/My POIs/Default POI File.upt", "poi\n");
    Write("run/media/card/My POIs/Other.upt", "poi\n");  // no sysfs entry for mmc here anyway
    CreateForms();
    fmMainform->FindMagellanUsb();
    EXPECT_EQ(fmMainform->Memo1.Lines.Lines(), Report(Found(root + "/media/user/NO NAME/")));
    DestroyForms();
}

}  // namespace
