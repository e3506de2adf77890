// Where a user's cancel requests come from on this system: SIGINT, SIGTERM, SIGHUP and
// SIGQUIT on Linux, Ctrl-C, Ctrl-Break and closing the console on Windows.
#pragma once

namespace cli {

// Makes the pipe that carries requests from the handler to the watcher thread; children of
// the program do not inherit it.
bool OpenCancelPipe(int fds[2]);
// Calls `handler` with the signal's number for every request from now on, on whatever thread
// the system uses (SIGINT for each event of the Windows console). On Linux the other
// requests wait while it runs, and a lost standard output no longer ends the program
// (SIGPIPE is ignored): writes to it fail instead.
void CatchCancelRequests(void (*handler)(int));
// Once the command has returned and its ports are closed: a request after which the system
// ends the process at once (the console being closed) may let it go now.
void CommandFinished();

#ifdef _WIN32
// The console control handler: true when the program took the event.
bool OnConsoleEvent(unsigned long event);
#endif

}  // namespace cli
