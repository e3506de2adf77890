/*
 * Runs the CLI's `ports` command against a Wine prefix and checks the report and exit status.
 * Tests map COM numbers to paths, then start a new process for each report, so a mapping changed
 * between runs shows in the next one. Listing problem ports still counts as success: status 0.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ProgramSupport.h"

using namespace testsupport;

namespace {

// `status` is written unconditionally, so it must not be null.
std::vector<std::string> RunPorts(const WinePrefix& prefix, int* status) {
    Process p({QUORVANE_CLI, "ports"}, Environment({{"WINEPREFIX", prefix.Root()}}));
    *status = p.Finish();
    return Lines(p.out);
}

}  // namespace

TEST(CliPorts, ListsFreeAndHeldPortsInOrderAndForgetsARemovedOne) {
    Pty free1, held3, free41;
    held3.Hold();
    WinePrefix prefix;
    prefix.Map(1, free1.SlavePath());
    prefix.Map(3, held3.SlavePath());
    // 41 lies past COM40, where the walking search stops; this listing must still include it.
    prefix.Map(41, free41.SlavePath());

    int status = -1;
    EXPECT_EQ(RunPorts(prefix, &status),
              (std::vector<std::string>{"COM1  OK", "COM3  In Use", "COM41  OK"}));
    EXPECT_EQ(status, 0);

    prefix.Unmap(1);
    EXPECT_EQ(RunPorts(prefix, &status),
              (std::vector<std::string>{"COM3  In Use", "COM41  OK"}));
    EXPECT_EQ(status, 0);
}

TEST(CliPorts, DanglingEntryIsNotAPortAndNonTerminalsAreGeneralFailures) {
    WinePrefix prefix;
    const std::string file = prefix.Root() + "/plain-file";
    std::ofstream(file) << "not a port\n";
    const std::string dir = prefix.Root() + "/a-folder";
    std::filesystem::create_directory(dir);
    // Nothing creates this target, so COM2 must be missing from the report, while COM5 and COM7
    // exist and are listed as failures.
    prefix.Map(2, prefix.Root() + "/nothing-here");
    prefix.Map(5, file);
    prefix.Map(7, dir);

    int status = -1;
    EXPECT_EQ(RunPorts(prefix, &status),
              (std::vector<std::string>{"COM5  General Failure", "COM7  General Failure"}));
    EXPECT_EQ(status, 0);
}

TEST(CliPorts, NoPortsGiveAnEmptyReport) {
    WinePrefix prefix;
    Process p({QUORVANE_CLI, "ports"}, Environment({{"WINEPREFIX", prefix.Root()}}));
    EXPECT_EQ(p.Finish(), 0);
    // Compares the raw output, so even a lone newline would fail.
    EXPECT_EQ(p.out, "");
}
