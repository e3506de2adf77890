// Where a user's cancel requests come from on this system: SIGINT and SIGTERM on Linux,
// Ctrl-C, Ctrl-Break and closing the console on Windows.
#pragma once

namespace cli {

// Makes the pipe that carries requests from the handler to the watcher thread; children of
// the program do not inherit it.
bool OpenCancelPipe(int fds[2]);
// Calls `handler` for every request from now on, on whatever thread the system uses.
void CatchCancelRequests(void (*handler)(int));

}  // namespace cli
