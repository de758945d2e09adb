/*
 * Runs a thread's body and keeps any exception that escapes it as an Error naming the thread;
 * outcome() reports that error afterwards.
 */
#include "framework/thread_job.h"

#include <exception>

namespace wrenholm {

void ThreadJob::run() noexcept {
    try {
        body_();
    } catch (const std::exception& error) {
        escaped_ = Error("thread " + name_ + " ended with an exception: " + error.what());
    } catch (...) {
        escaped_ = Error("thread " + name_ + " ended with an exception");
    }
}

Result<void> ThreadJob::outcome() const {
    if (escaped_) return fail(*escaped_);
    return {};
}

}  // namespace wrenholm
