#pragma once

#include <atomic>
#include <cstdint>

namespace wrenholm {

// One speech recognition at a time: the flag is swapped to 1 before a recognition starts and set
// back to 0 when its job has ended.
struct SpeechState {
    std::atomic<std::uint8_t> busy{0};
};

}  // namespace wrenholm
