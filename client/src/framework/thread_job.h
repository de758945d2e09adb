#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace wrenholm {

// What a thread of its own (one with a stack of a chosen size) runs, and how it ended. The adapter
// that makes the thread calls run() on it and, once the thread is joined, reads outcome(): nothing
// the body throws reaches the system's thread start.
class ThreadJob {
public:
    ThreadJob(std::string name, std::function<void()> body) : name_(std::move(name)), body_(std::move(body)) {}

    // The thread's name, for the system where it keeps one.
    [[nodiscard]] const std::string& name() const { return name_; }

    // Runs the body once; an exception that escapes it is kept as the error of the outcome.
    void run() noexcept;

    [[nodiscard]] Result<void> outcome() const;

private:
    std::string name_;
    std::function<void()> body_;
    std::optional<Error> escaped_;
};

}  // namespace wrenholm
