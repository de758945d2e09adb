#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wrenholm {

// What a later launch hands to the running client: its working directory and its arguments
// (program path first).
struct LaunchArguments {
    std::string cwd;
    std::vector<std::string> args;

    friend bool operator==(const LaunchArguments&, const LaunchArguments&) = default;
};

// The WM_COPYDATA tag of a hand-over; other installed versions of the client send and expect it.
inline constexpr unsigned long kHandoverCopyDataTag = 1542;

// The hand-over's data as every version of the client speaks it: the working directory, then each
// argument, each after a "|", then one NUL that the data's length counts. A "|" inside a field
// cannot be told from a separator: the format has no escape.
[[nodiscard]] std::string encode_handover_text(const LaunchArguments& launch);
// Reads up to the first NUL (or the end) and splits at every "|".
[[nodiscard]] LaunchArguments decode_handover_text(std::string_view data);

}  // namespace wrenholm
