// quorvane-cli's whole program in this process, on the sim backend: a cancel that lands while
// the Garmin USB unit is being asked still ends the report with "Cancelled".
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "GarminTestSupport.h"
#include "app/cli/CliProgram.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimUsb.h"

namespace {

using plat::sim::SimGarminUsb;

TEST(CliGarminCancel, ACancelDuringTheUsbPhaseEndsTheReportWithCancelled) {
    garmintest::FakeSysfs sysfs;
    sysfs.AddGarmin("1-2", 1, 5);
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    auto unit = SimGarminUsb::Create();
    // A silent unit; the cancel comes with the first packet it is sent, to the process as
    // kill(1) sends it: the program takes end requests on a thread of its own.
    unit->Script = [](const std::string&) {
        ::kill(::getpid(), SIGTERM);
        return std::vector<SimGarminUsb::Message>{};
    };
    unit->Register(sim, "/dev/bus/usb/001/005");

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(::fileno(out), 1);
    char program[] = "quorvane-cli", find[] = "find", garmin[] = "garmin";
    char* argv[] = {program, find, garmin, nullptr};
    const int status = cli::Run(3, argv);
    ::dup2(saved, 1);
    ::close(saved);

    std::string report;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) report.push_back(static_cast<char>(c));
    std::fclose(out);
    EXPECT_EQ(status, 143);  // 128 + SIGTERM
    ASSERT_GE(report.size(), 10u) << report;
    EXPECT_EQ(report.substr(report.size() - 10), "Cancelled\n") << report;
}

}  // namespace
