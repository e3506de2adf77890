#include <cstdio>
#include <exception>

#include "app/cli/CliProgram.h"
#include "platform/EndNotices.h"

int main(int argc, char** argv) {
    // Before any thread exists: only the thread made to take them may take the signals that
    // end the program.
    plat::BlockEndRequests();
    // Whatever a device or the system hands us is parsed without throwing; should anything
    // still throw, say so and end with a failure status instead of an abort. The ports were
    // closed and put back by the unwinding.
    try {
        return cli::Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-cli: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quorvane-cli: internal error\n");
    }
    return 70;
}
