#pragma once

#include <atomic>
#include <cstdint>

namespace wrenholm {

// The pet widget's mode, shared between the widget commands and the shell: 0 compact (the start),
// 1 sidebar, 2 confirmation. Read without a lock; a mode change racing a read is harmless.
struct WidgetState {
    std::atomic<std::uint8_t> mode{0};
};

inline constexpr std::uint8_t kWidgetModeCompact = 0;
inline constexpr std::uint8_t kWidgetModeSidebar = 1;
inline constexpr std::uint8_t kWidgetModeConfirmation = 2;

}  // namespace wrenholm
