#pragma once

// Waits across threads that a test bounds, so that a fault shows as a failed expectation rather than a
// test that never ends.

#include <chrono>
#include <thread>

namespace wrenholm::bounded {

inline constexpr std::chrono::seconds kBoundedWait{30};

// How long a poll sleeps between looks: a spinning poll would take a core from the threads it waits
// for, which on a two-core machine are the very ones that must make the condition true.
inline constexpr std::chrono::milliseconds kPollInterval{2};

// Polls the condition until it holds or the time is up; true when it held.
template <typename Condition>
bool poll_until(Condition&& condition, std::chrono::steady_clock::duration limit = kBoundedWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace wrenholm::bounded
