// The Magellan searches: a receiver in file transfer mode shows up
// as a removable drive; one on a serial port answers the version request.
#include <vector>

#include "app/search/SearchContext.h"
#include "platform/Platform.h"
#include "util/GpsStrings.h"

namespace {

// Fastest first: a receiver set to a high rate answers on the first exchange.
constexpr TSearchRate MagellanRates[] = {
    {115200, br115200}, {57600, br57600}, {38400, br38400},
    {19200, br19200},   {9600, br9600},   {4800, br4800},
};

constexpr plat::DWORD DriveListBufferSize = 512;
// A list that keeps growing between two asks is given up on after this many tries.
constexpr int DriveListAttempts = 3;
// Far beyond any machine's mount table; a backend reporting more is not believed.
constexpr plat::DWORD DriveListLimit = 1u << 20;

// The drive list as the system gives it, in a buffer that holds all of it. Windows never
// has more than 26 roots (104 bytes), but a Linux machine's mount points easily pass 512
// bytes, and a receiver mounted under /run or /media would then never be looked at; so a
// list that does not fit is asked for again with the size the system named. Sets `count`
// to the number of valid bytes (0 when the list cannot be had).
TDriveOutcome ReadDriveList(std::vector<char>& buffer, plat::DWORD& count) {
    count = 0;
    buffer.assign(DriveListBufferSize, '\0');
    for (int attempt = 0; attempt < DriveListAttempts; ++attempt) {
        plat::DWORD n = plat::GetLogicalDriveStrings(static_cast<plat::DWORD>(buffer.size()),
                                                     buffer.data());
        if (n == 0) return TDriveOutcome::Failure(TDriveStep::DriveList, plat::GetLastError());
        if (n <= buffer.size()) {
            count = n;
            return TDriveOutcome::Success();
        }
        if (n > DriveListLimit)
            return TDriveOutcome::Failure(TDriveStep::DriveList, plat::ERROR_INVALID_PARAMETER);
        buffer.assign(n, '\0');
    }
    return TDriveOutcome::Failure(TDriveStep::DriveList, plat::ERROR_GEN_FAILURE);
}

}  // namespace

std::string DriveRoot(const std::string& text) {
    std::string root = TrimBoth(text);
    if (root.size() > 1 && root.back() == plat::PathSeparator()) root.pop_back();
    return root;
}

void TSearchContext::CheckDrive(const std::string& drive) {
    const plat::UINT type = plat::GetDriveType(drive);
    // Drive A: is a floppy drive: never touch it.
    if (UpperText(drive.substr(0, 2)) == "A:") return;
    if (type != plat::DRIVE_REMOVABLE) return;
    const char sep = plat::PathSeparator();
    const std::string marker =
        DriveRoot(drive) + sep + "My POIs" + sep + "Default POI File.upt";
    if (!plat::FileExists(marker)) return;
    ev::ReceiverFound found{.Search = TSearchKind::MagellanDrive,
                            .Kind = TGpsKind::Magellan,
                            .Connection = TConnection::Drive};
    found.Drive = drive;
    Emit(found);
}

TDriveOutcome TSearchContext::FindMagellanUsb() {
    Emit(ev::SearchStarted{TSearchKind::MagellanDrive});

    // A drive without a medium must fail the file test quietly, not ask for a disk.
    plat::SetErrorMode(plat::SEM_FAILCRITICALERRORS);
    std::vector<char> buffer;
    plat::DWORD n = 0;
    const TDriveOutcome listed = ReadDriveList(buffer, n);
    std::string drive;
    for (plat::DWORD i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c != '\0') {
            drive.push_back(c);
            continue;
        }
        // A NUL with no drive string before it is the list's closing one.
        if (drive.empty()) break;
        CheckDrive(drive);
        drive.clear();
    }
    plat::SetErrorMode(0);
    return listed;
}

bool TSearchContext::FindMagellanSerial() {
    if (CancelRequested) return false;
    Emit(ev::SearchStarted{TSearchKind::MagellanSerial});

    // The exchange reads the receive buffer itself; the NMEA handler must not drain it.
    cp1->OnDataAvail = nullptr;
    cp1->SetComNumber(cnCOM1);
    cp1->SetBaudRate(br115200);
    bool found = false;
    return WalkSerialPorts({
        .kind = TSearchKind::MagellanSerial,
        .rates = MagellanRates,
        .beforeRate = nullptr,
        .tryRate =
            [&](int port, const TSearchRate& rate) {
                const std::string version = Magellan.GetMagellanVersion();
                if (IsBlank(version)) {
                    Emit(ev::Missed{TSearchKind::MagellanSerial, port, rate.baud});
                    return;
                }
                ev::ReceiverFound find{.Search = TSearchKind::MagellanSerial,
                                       .Kind = TGpsKind::Magellan,
                                       .Connection = TConnection::Serial};
                find.Number = port;
                find.Rate = rate.baud;
                find.Description = version;
                Emit(find);
                found = true;
            },
        .found = [&] { return found; },
    });
}
