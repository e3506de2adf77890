// Opens that wait a bounded time. Opening an rfcomm node, or a Windows Bluetooth COM port,
// connects to the remote device first and can block for many seconds while it is off or out
// of reach; the probe opens every port in turn, so one such port would hold up everything.
// The open runs on a thread of its own; a caller that has waited the bound goes on without
// it, and the abandoned opener undoes whatever its open made once it completes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Platform.h"

namespace plat {

// How long any open of a port may keep its caller waiting.
constexpr DWORD OpenBoundMs = 1000;

// Which opens are under way past their bound, by the key their caller gave, and which timed
// out last time: while one is under way, another open of the same node would wait just as
// long, so it fails at once; the note that the last one timed out is for `ports -v`.
class SlowOpens {
public:
    static SlowOpens& Instance();
    // False, starting nothing, while an open of `key` is under way.
    bool TryBegin(const std::string& key);
    void End(const std::string& key);
    bool UnderWay(const std::string& key);
    // The last bounded open of `key` in this process ran past its bound (or is still under
    // way); cleared by an open of it that ends within the bound.
    bool TimedOut(const std::string& key);
    void Note(const std::string& key, bool timedOut);

private:
    std::mutex m_;
    std::map<std::string, bool> pending_;
    std::map<std::string, bool> timedOut_;
};

// Runs `open` on a thread of its own and waits for it at most `boundMs`. Returns its result
// when it came in time. Otherwise returns nothing, and `discard` gets the result on the
// opener's thread when it comes (it must close whatever the open made). With an abandoned
// open of the same key still under way, returns nothing at once and opens nothing.
// `open` and `discard` may outlive the caller's frame: they must own what they use.
template <class Result>
std::optional<Result> OpenWithin(const std::string& key, DWORD boundMs,
                                 std::function<Result()> open,
                                 std::function<void(Result&)> discard) {
    SlowOpens& slow = SlowOpens::Instance();
    if (!slow.TryBegin(key)) {
        slow.Note(key, true);
        return std::nullopt;
    }
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread opener;
    try {
        opener = std::thread([shared, key, open = std::move(open),
                              discard = std::move(discard)]() mutable {
            Result r = open();
            std::unique_lock<std::mutex> lock(shared->m);
            if (shared->abandoned) {
                lock.unlock();
                discard(r);
                SlowOpens::Instance().End(key);
                return;
            }
            shared->result.emplace(std::move(r));
            shared->done = true;
            SlowOpens::Instance().End(key);
            shared->cv.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the open waits as long as it takes rather than failing.
        slow.End(key);
        Result r = open();
        slow.Note(key, false);
        return r;
    }
    std::unique_lock<std::mutex> lock(shared->m);
    const bool done = shared->cv.wait_for(lock, std::chrono::milliseconds(boundMs),
                                          [&] { return shared->done; });
    if (!done) {
        shared->abandoned = true;
        lock.unlock();
        opener.detach();
        slow.Note(key, true);
        return std::nullopt;
    }
    lock.unlock();
    // An open that came in time leaves no thread behind: its opener has nothing left to do.
    opener.join();
    slow.Note(key, false);
    return std::move(shared->result);
}

}  // namespace plat
