#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/json.h"

namespace wrenholm {

// Deepest nesting of arrays and objects a page message may have.
inline constexpr std::size_t kMaxIpcDepth = 128;
// Largest call id: what a page's number can hold exactly.
inline constexpr std::uint64_t kMaxIpcId = 9007199254740991;  // 2^53 - 1

// One page call as the page bridge posts it: {"id": positive integer, "cmd": text, "args": JSON value}
// (the bridge always sends an object).
struct IpcRequest {
    std::uint64_t id = 0;
    std::string command;
    // The argument payload, or why the message carries none. Judged only after the access check, so
    // that a refused call is told it is refused whatever its arguments look like.
    Result<Json> args;
};

// A message that is not a page call. With an id the page can still be answered.
struct IpcBodyError {
    std::optional<std::uint64_t> id;
    std::string reason;
};

// Reads a message body strictly: one JSON object of exactly the three keys, nested no deeper than
// kMaxIpcDepth. When the body cannot be read as a whole, the id is still taken from a leading
// `{"id":N` so that the page's call can be rejected rather than left waiting.
[[nodiscard]] std::expected<IpcRequest, IpcBodyError> parse_ipc_body(std::string_view body);

}  // namespace wrenholm
