// The end requests of a program (see CatchCancelRequests in Platform.h) as notices it takes at
// its own pace, and the standard-output calls of a program without a window.
#pragma once

#include <cstdio>
#include <string>

namespace plat {

// Gives the requests their default actions back.
void ReleaseCancelRequests();
// Holds the requests back on the calling thread and on every thread it starts from now on,
// until WatchEndRequests hands them to the one thread that takes them. Called first thing in
// main(): a library that starts threads of its own (Qt's event queue) would otherwise leave
// one that takes a request on its own, beside the taker.
void BlockEndRequests();

// The first request is a Cancel notice; a second one does not wait for the program: the
// handler puts every device back (RestoreDevicesForExit) and ends the process with 128 + the
// first one's number.
enum class EndNotice : char { None = 0, Cancel = 'c', OutputLost = 'o', Stop = 's' };
// Opens the notice queue and catches the requests; false (nothing caught) when the queue
// cannot be made.
bool WatchEndRequests();
// The signal number of the first request (SIGINT for any console event on Windows); 0 while
// none came.
int FirstEndRequest();
// Queues a notice; from any thread, signal handlers included.
void PostEndNotice(EndNotice notice);
// The next queued notice, waiting for one; None once the queue fails.
EndNotice NextEndNotice();
// The queue's readable end, for an event loop that watches descriptors: each time it is
// readable, NextEndNotice() returns without waiting.
int EndNoticeDescriptor();
// Whether `out` writes to a terminal (a console on Windows) that is not a dumb one.
bool IsInteractiveTerminal(std::FILE* out);
// Writes the whole of `text` to `out`'s descriptor, past interruptions and not through its
// buffer, so a reader that went away is seen at once: false then.
bool WriteWhole(std::FILE* out, const std::string& text);

}  // namespace plat
