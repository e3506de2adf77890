// Closing the main window at any moment of "Find GPS": the close is taken at once, the
// running command sees it at its next look and winds down, and the application's loop ends
// once the command has returned, with no port left open.
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "FrontEndFixture.h"
#include "GpsSim.h"
#include "gps/SetupApi.h"
#include "gps/gargps.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"
#include "platform/sim/SimUsb.h"

namespace {

using plat::sim::SimGarminUsb;

// What sits on the ports.
enum class Devices {
    NmeaAt9600,          // gpssim on COM1: heard as noise at 4800, the first rate, for 3 s
    GarminRejects,       // gpssim on COM1: every request gets a negative acknowledgement
    Silent,              // gpssim on COM1: says nothing
    SilentNoUsbLibrary,  // the same, and the USB support library cannot be loaded
    SimSilent,           // sim backend: a silent sim port on COM1, no drives, no USB unit
    UsbUnit,             // sim backend: a Garmin USB unit, and a silent sim port on COM1
};

// How the Garmin USB unit answers (Devices::UsbUnit only).
enum class Usb {
    StartUnanswered,    // the start packet is never answered
    ProductUnanswered,  // the product request is never answered
    ProductAnnounced,   // the product data is announced, and never sent
    Slow,               // everything is answered, each request after up to 800 ms
};

enum class Moment {
    AfterDelay,    // `delayMs` after the click
    InMessageBox,  // while a message box is up; the box is dismissed after the close
    InUsbWait,     // `delayMs` after the packet whose answer the UI thread then waits for
};

struct CloseCase {
    std::string name;
    int gpsType;  // 0 Garmin, 1 Magellan, 2 Other; -1 none chosen
    Devices devices;
    Usb usb;
    Moment moment;
    int delayMs;
    // The report's end once the command has returned; empty: the report stays empty.
    std::string reportEnds;
    // Text the report must not have: the search went on past the close. Empty: no such.
    std::string neverReported;
};

// The delays of the serial rows come from a fixed seed, so a failure can be run again as it
// was; the seed and the delay are part of every failure message.
constexpr unsigned DelaySeed = 20240611;

const std::string Separator(35, '-');

// How gtest names a case in its messages.
void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name << " (delay " << c.delayMs << " ms, seed " << DelaySeed << ")";
}

// Reached only when a search goes on to the second rate, or the NMEA search runs at all.
const std::string SecondRate = "COM1 at 9600 Baud";
const std::string NmeaSearch = "Looking for NMEA data output";

std::vector<CloseCase> Cases() {
    std::mt19937 random(DelaySeed);
    std::vector<CloseCase> cases;
    // The NMEA search listens 3 s at 4800 before it tries 9600: a close up to 2.5 s after the
    // click lands in the first rate's waits, with the port open and noise arriving.
    std::uniform_int_distribution<int> inFirstRate(0, 2500);
    for (int i = 0; i < 3; ++i) {
        const int d = inFirstRate(random);
        cases.push_back({"NmeaSearchAfter" + std::to_string(d) + "ms", 2, Devices::NmeaAt9600,
                         Usb::Slow, Moment::AfterDelay, d, "\nCancelled", SecondRate});
    }
    // The Garmin chain: no USB unit, seven requests and negative acknowledgements on COM1
    // (about a second), then the NMEA search on COM1 from 4800.
    std::uniform_int_distribution<int> inExchange(0, 1500);
    for (int i = 0; i < 3; ++i) {
        const int d = inExchange(random);
        cases.push_back({"GarminSearchAfter" + std::to_string(d) + "ms", 0,
                         Devices::GarminRejects, Usb::Slow, Moment::AfterDelay, d,
                         "\nCancelled", SecondRate});
    }
    // The Magellan chain: no drives, then the version request on COM1 at 115200, unanswered
    // for 2 s.
    std::uniform_int_distribution<int> inFirstRequest(0, 1500);
    for (int i = 0; i < 2; ++i) {
        const int d = inFirstRequest(random);
        cases.push_back({"MagellanSearchAfter" + std::to_string(d) + "ms", 1, Devices::SimSilent,
                         Usb::Slow, Moment::AfterDelay, d,
                         "None found on Com Port : COM1 at 115200 Baud\n\nCancelled", "57600"});
    }
    // "Select a GPS Type" comes before the command starts, which then has nothing to do.
    cases.push_back({"SelectAGpsTypeBox", -1, Devices::Silent, Usb::Slow, Moment::InMessageBox,
                     0, "", ""});
    // The USB support library is missing: the box comes up in the middle of the command.
    cases.push_back({"UsbLibraryMissingBox", 0, Devices::SilentNoUsbLibrary, Usb::Slow,
                     Moment::InMessageBox, 0, "None found\n\n" + Separator,
                     "Looking for Garmin GPS which connects to a Serial port"});
    // The USB waits hold the UI thread for up to 1.2 s; a close made then is taken at the
    // next turn of the loop, which is in the serial search that follows.
    const std::string serialCancelled = "None found on Com Port : COM1\n\nCancelled";
    cases.push_back({"UsbStartUnanswered", 0, Devices::UsbUnit, Usb::StartUnanswered,
                     Moment::InUsbWait, 300, serialCancelled, NmeaSearch});
    cases.push_back({"UsbProductUnanswered", 0, Devices::UsbUnit, Usb::ProductUnanswered,
                     Moment::InUsbWait, 300, serialCancelled, NmeaSearch});
    cases.push_back({"UsbProductAnnouncedOnly", 0, Devices::UsbUnit, Usb::ProductAnnounced,
                     Moment::InUsbWait, 300, serialCancelled, NmeaSearch});
    // A slow unit still answers within the read limit: its find is reported, and the close
    // is taken once the command has returned.
    cases.push_back({"UsbAnswersSlowly", 0, Devices::UsbUnit, Usb::Slow, Moment::InUsbWait, 100,
                     "Tick the \"Use PVT for Garmin Instead of NMEA\" Checkbox\n\n" +
                         Separator + "\n",
                     "Looking for Garmin GPS which connects to a Serial port"});
    return cases;
}

// What the unit sends for a packet, as SimGarminUsb answers by itself.
std::vector<SimGarminUsb::Message> OwnAnswers(const SimGarminUsb& unit,
                                              const std::string& packet) {
    using Pipe = SimGarminUsb::Pipe;
    const bool start = packet == GarminUsbStartPacket;
    if (!start && packet != GarminUsbProductRequest) return {};
    // The start is answered with the unit's id.
    const std::string reply = start ? SimGarminUsb::Packet(0, 6, std::string("\x07\x1e\x5c\x3a", 4))
                                    : unit.ProductPacket();
    switch (start ? unit.StartAnswer : unit.ProductAnswer) {
        case SimGarminUsb::Answer::Interrupt: return {{Pipe::Interrupt, reply}};
        case SimGarminUsb::Answer::Bulk:
            return {{Pipe::Interrupt, SimGarminUsb::DataAvailable()}, {Pipe::Bulk, reply}};
        case SimGarminUsb::Answer::NotifyOnly:
            return {{Pipe::Interrupt, SimGarminUsb::DataAvailable()}};
        case SimGarminUsb::Answer::None: break;
    }
    return {};
}

// How many descriptors of this process are open on `path`.
int DescriptorsOn(const std::string& path) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(e.path(), linkError) == path) ++n;
    }
    return n;
}

std::string Report() {
    std::string text;
    const auto& lines = fmMainform->Memo1.Lines;
    for (int i = 0; i < lines.Count(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

class WindowCloseTest : public FrontEndTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    void TearDown() override {
        FrontEndTest::TearDown();
        SetupApiLibraryName = savedLibraryName;
        UnbindSetupApi();
    }

    // The user closes the main window.
    void CloseWindow() {
        closes.push_back(fmMainform->CommandRunning());
        window->close();
    }

    // A USB unit that answers as `usb` says and has the window closed `delayMs` after the
    // packet whose answer is waited for last.
    std::shared_ptr<SimGarminUsb> MakeUnit(Usb usb, int delayMs) {
        auto unit = SimGarminUsb::Create();
        unit->StartAnswer = usb == Usb::StartUnanswered ? SimGarminUsb::Answer::None
                                                        : SimGarminUsb::Answer::Interrupt;
        unit->ProductAnswer = usb == Usb::ProductUnanswered  ? SimGarminUsb::Answer::None
                              : usb == Usb::ProductAnnounced ? SimGarminUsb::Answer::NotifyOnly
                                                             : SimGarminUsb::Answer::Bulk;
        if (usb == Usb::Slow) {
            unit->CompleteOnOwnThread = true;
            unit->MaxCompletionDelayMs = 800;
        }
        const std::string awaited =
            usb == Usb::StartUnanswered ? GarminUsbStartPacket : GarminUsbProductRequest;
        // Runs on the UI thread as the packet goes out. The timer comes due during the wait
        // that follows and fires at the loop's next turn, as a click on the close button would.
        SimGarminUsb* self = unit.get();
        unit->Script = [this, self, awaited, delayMs](const std::string& packet) {
            if (packet == awaited) {
                usbClosesArranged.push_back(fmMainform->CommandRunning());
                QTimer::singleShot(delayMs, window.get(), [this] { CloseWindow(); });
            }
            return OwnAnswers(*self, packet);
        };
        return unit;
    }

    std::string savedLibraryName = SetupApiLibraryName;
    std::vector<bool> closes;          // per close: the command was running when it came
    std::vector<bool> usbClosesArranged;  // per USB close arranged: the command was running
};

TEST_P(WindowCloseTest, EndsOnceTheCommandReturnedWithNoPortOpen) {
    const CloseCase& c = GetParam();
    SCOPED_TRACE("case " + c.name + ", delay " + std::to_string(c.delayMs) + " ms, seed " +
                 std::to_string(DelaySeed));

    // The USB search reads its device list below this root: none, or the one unit.
    testsupport::ScopedEnv systemRoot("QUORVANE_SYSTEM_ROOT", prefix.Root());
    std::unique_ptr<gpssim::Simulator> gps;
    std::string ptyPath;
    int ptyBaseline = 0;
    plat::sim::SimBackend simBackend;
    std::unique_ptr<plat::sim::ScopedBackend> useSim;
    std::shared_ptr<plat::sim::SimSerialPeer> simPort;
    std::shared_ptr<SimGarminUsb> unit;
    if (c.devices == Devices::SimSilent) {
        simPort = plat::sim::AddSimSerialPort(simBackend, 1);
        useSim = std::make_unique<plat::sim::ScopedBackend>(simBackend);
    } else if (c.devices == Devices::UsbUnit) {
        const std::string dir = prefix.Root() + "/sys/bus/usb/devices/1-2/";
        std::filesystem::create_directories(dir);
        for (auto [file, text] : {std::pair{"idVendor", "091e"}, {"idProduct", "0003"},
                                  {"busnum", "1"}, {"devnum", "5"}})
            std::ofstream(dir + file) << text << "\n";
        unit = MakeUnit(c.usb, c.delayMs);
        unit->Register(simBackend, "/dev/bus/usb/001/005");
        simPort = plat::sim::AddSimSerialPort(simBackend, 1);
        useSim = std::make_unique<plat::sim::ScopedBackend>(simBackend);
    } else {
        gps = std::make_unique<gpssim::Simulator>(prefix.DosDevices());
        switch (c.devices) {
            case Devices::NmeaAt9600: gps->AddPort(1, gpssim::NmeaReceiver{.baud = 9600}); break;
            case Devices::GarminRejects:
                gps->AddPort(1, gpssim::GarminReceiver{.fault = gpssim::GarminFault::Reject});
                break;
            default: gps->AddPort(1, gpssim::SilentReceiver{}); break;
        }
        gps->Start();
        ptyPath = gps->SlavePath(1);
        ptyBaseline = DescriptorsOn(ptyPath);  // the simulator's own
    }
    if (c.devices == Devices::SilentNoUsbLibrary) {
        UnbindSetupApi();
        SetupApiLibraryName = "libquorvane-no-such-library.so";
    }

    window->show();
    fmMainform->cGpsType.SetItemIndex(c.gpsType);
    bool commandReturned = false;
    QString boxText;
    // Looks for the box from inside its own loop; closes the main window behind it, then
    // dismisses the box.
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        boxWatch.stop();
        boxText = box->text();
        CloseWindow();
        box->close();
    });
    if (c.moment == Moment::InMessageBox) boxWatch.start(20);
    QTimer::singleShot(0, [&] {
        window->FindGpsButton()->click();
        commandReturned = true;
    });
    if (c.moment == Moment::AfterDelay)
        QTimer::singleShot(c.delayMs, window.get(), [this] { CloseWindow(); });
    QTimer guard;  // a hang fails the test instead of blocking it
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(1); });
    guard.start(60000);

    EXPECT_EQ(QApplication::exec(), 0) << "the loop did not end after the close";
    guard.stop();
    const std::string report = Report();
    SCOPED_TRACE("report:\n" + report);

    // The close was made at the moment the case is about, and taken once.
    ASSERT_EQ(closes.size(), 1u);
    switch (c.moment) {
        case Moment::AfterDelay: EXPECT_TRUE(closes[0]) << "closed after the command"; break;
        case Moment::InMessageBox: {
            const char* text = c.gpsType < 0 ? "Select a GPS Type"
                                             : "Cannot load USB support library "
                                               "(libquorvane-no-such-library.so)";
            EXPECT_EQ(boxText.toStdString(), text);
            EXPECT_EQ(closes[0], c.gpsType >= 0);
            break;
        }
        case Moment::InUsbWait:
            ASSERT_EQ(usbClosesArranged.size(), 1u);
            EXPECT_TRUE(usbClosesArranged[0]);
            break;
    }

    // The command returned and left the window idle and hidden.
    EXPECT_TRUE(commandReturned);
    EXPECT_FALSE(fmMainform->CommandRunning());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window->FindGpsButton()->isEnabled());

    // It stopped where the close found it.
    if (c.reportEnds.empty()) {
        EXPECT_EQ(report, "");
    } else {
        EXPECT_TRUE(report.size() >= c.reportEnds.size() &&
                    report.compare(report.size() - c.reportEnds.size(), std::string::npos,
                                   c.reportEnds) == 0)
            << "expected the report to end with:\n" << c.reportEnds;
    }
    if (!c.neverReported.empty()) {
        EXPECT_EQ(report.find(c.neverReported), std::string::npos) << c.neverReported;
    }

    // No port is left open: the window's component, the pseudo-terminal, the sim devices.
    EXPECT_FALSE(fmMainform->cp1->Connected());
    if (gps) {
        EXPECT_EQ(DescriptorsOn(ptyPath), ptyBaseline) << ptyPath;
    }
    if (simPort) {
        EXPECT_FALSE(simPort->IsOpen());
    }
    if (unit) {
        EXPECT_EQ(fmMainform->Search->GarminUsb.Device.GarminUsbHandle, plat::HANDLE{0});
        EXPECT_EQ(unit->Outstanding(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(ClosedAt, WindowCloseTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CloseCase>& param) {
                             return param.param.name;
                         });

}  // namespace
