/*
 * Keeps the simulated desktop's operation log and failure table behind one mutex, so any thread
 * may record, inject or query. Tests arm and disarm failures by operation name with fail and heal;
 * simulated ports call attempt, which logs and may fail, or check, which only may fail.
 */
#include "platform/sim/sim_recorder.h"

#include <utility>

namespace wrenholm {

void SimRecorder::record(std::string entry) {
    const std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
}

std::vector<std::string> SimRecorder::log() const {
    const std::lock_guard lock(mutex_);
    return log_;
}

void SimRecorder::clear_log() {
    const std::lock_guard lock(mutex_);
    log_.clear();
}

void SimRecorder::fail(std::string operation, std::string text) {
    const std::lock_guard lock(mutex_);
    failures_.insert_or_assign(std::move(operation), std::move(text));
}

void SimRecorder::heal(const std::string& operation) {
    const std::lock_guard lock(mutex_);
    failures_.erase(operation);
}

Result<void> SimRecorder::check(const std::string& operation) const {
    const std::lock_guard lock(mutex_);
    const auto found = failures_.find(operation);
    if (found != failures_.end()) return wrenholm::fail(found->second);
    return {};
}

// Lookup and append share one lock, so log order matches attempt order; a failed attempt is still
// logged, e.g. "open_uri x [failed]".
Result<void> SimRecorder::attempt(const std::string& operation, std::string entry) {
    const std::lock_guard lock(mutex_);
    const auto found = failures_.find(operation);
    if (found != failures_.end()) {
        log_.push_back(std::move(entry) + " [failed]");
        return wrenholm::fail(found->second);
    }
    log_.push_back(std::move(entry));
    return {};
}

}  // namespace wrenholm
