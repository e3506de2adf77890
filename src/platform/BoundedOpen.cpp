/*
 * Two maps behind one mutex tell OpenWithin which keys have an open running and which last ran
 * past their bound. TryBegin and End must pair up, or the key stays refused for good.
 */
#include "platform/BoundedOpen.h"

namespace plat {

SlowOpens& SlowOpens::Instance() {
    // Never destroyed: an abandoned opener may still be blocked when the process ends.
    static SlowOpens* instance = new SlowOpens;
    return *instance;
}

bool SlowOpens::TryBegin(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_);
    // emplace inserts nothing for a key already there, so test and claim are one step.
    return pending_.emplace(key, true).second;
}

void SlowOpens::End(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_);
    pending_.erase(key);
}

bool SlowOpens::UnderWay(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_);
    return pending_.count(key) != 0;
}

bool SlowOpens::TimedOut(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = timedOut_.find(key);
    return it != timedOut_.end() && it->second;
}

void SlowOpens::Note(const std::string& key, bool timedOut) {
    std::lock_guard<std::mutex> lock(m_);
    if (timedOut) timedOut_[key] = true;
    else timedOut_.erase(key);
}

}  // namespace plat
