// A private Wine prefix whose dosdevices hold simulated receivers, and quorvane-cli's "find"
// run on it. For the searches' end-to-end tests; link gpssimlib with quorvane_test_support.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GpsSim.h"

namespace testsupport {

// A system root for the program below `prefix`: an empty mount table and a lock folder of its
// own, so it never reads the machine's.
inline void MakePrivateRoot(const std::string& prefix) {
    std::filesystem::create_directories(prefix + "/root/proc/self");
    std::filesystem::create_directories(prefix + "/root/run/lock");
    std::ofstream(prefix + "/root/proc/self/mountinfo").flush();
}

// The simulator keeps its side of the pty open, so debris or noise it sends at a wrong rate
// while the program has the port closed between its two opens would wait in front of the reply; a
// closed real port hears nothing. Searches that must find a unit by an exchange use silence
// at its wrong rates instead.
inline const gpssim::PortOptions QuietAtWrongRates{.wrongRate = gpssim::WrongRate::Silent};

class FindFixture : public ::testing::Test {
protected:
    // `type` is what follows "find": garmin, magellan or other.
    FindFixture(std::string cli, std::string type) : cli_(std::move(cli)), type_(std::move(type)) {}

    // The program reads the machine's state (mounts, processes, sysfs, lock folders) below a
    // private root whose mount table is empty, never the machine's own.
    void SetUp() override {
        prefix = MakeTempDir(type_);
        MakePrivateRoot(prefix);
    }
    void TearDown() override {
        sim.reset();
        RemoveTree(prefix);
    }
    gpssim::Simulator& Sim() {
        if (!sim) sim = std::make_unique<gpssim::Simulator>(prefix + "/dosdevices");
        return *sim;
    }
    // Starts the search with WINEPREFIX at the private prefix and `env` besides.
    // QUORVANE_FIND_PROGRAM names another program to run in place of quorvane-cli: the
    // Windows build runs these very tests on its .exe under Wine that way.
    // `options` follow the type (e.g. "--json"); `type` names another than the fixture's.
    std::unique_ptr<ChildProcess> StartFind(std::map<std::string, std::string> env = {},
                                            const std::vector<std::string>& options = {},
                                            const std::string& type = "") {
        std::vector<std::string> args{"find", type.empty() ? type_ : type};
        args.insert(args.end(), options.begin(), options.end());
        return StartCommand(args, std::move(env));
    }
    // Another command of the program, the same way.
    std::unique_ptr<ChildProcess> StartCommand(const std::vector<std::string>& command,
                                               std::map<std::string, std::string> env = {}) {
        env["WINEPREFIX"] = prefix;
        env.emplace("QUORVANE_SYSTEM_ROOT", prefix + "/root");
        const char* other = std::getenv("QUORVANE_FIND_PROGRAM");
        std::vector<std::string> args{other && *other ? other : cli_};
        args.insert(args.end(), command.begin(), command.end());
        return std::make_unique<ChildProcess>(args, env);
    }

    // Runs `scenario` (which sets up its own simulator) until `reached` holds for what it
    // returned, at most `attempts` times. A serial reply has to come back within half a second
    // of real time, through a writer and a reader that each look at the port every 100 ms; a
    // machine that stalls for the rest of that window (a busy host, pages read back from disk)
    // makes the program miss a reply that was sent. A fault of the program misses every time,
    // so it still fails the test.
    template <class Scenario, class Reached>
    auto RunUntilReplied(Scenario scenario, Reached reached, int attempts = 3) {
        for (int attempt = 1;; ++attempt) {
            auto result = scenario();
            if (reached(result) || attempt >= attempts) return result;
            std::cerr << "attempt " << attempt << " missed a reply window; running it again\n";
            sim.reset();
        }
    }

    std::string prefix;
    std::unique_ptr<gpssim::Simulator> sim;

private:
    std::string cli_;
    std::string type_;
};

}  // namespace testsupport
