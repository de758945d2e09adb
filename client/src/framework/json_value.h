#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace wrenholm {

// JSON as commands take and give it. Objects keep their insertion order, so records that pages read
// come out with their keys in the order the command wrote them.
using Json = nlohmann::ordered_json;

// Compact JSON text that can be placed inside a script literally: text that is not valid UTF-8 is
// replaced, and U+2028, U+2029 and "<" are written as \u escapes so that neither an old script
// parser nor an HTML context can end the value early.
[[nodiscard]] std::string to_script_json(const Json& value);

}  // namespace wrenholm
