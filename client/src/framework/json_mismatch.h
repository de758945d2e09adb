#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace wrenholm {

// Descriptions of a JSON value that does not fit what a reader expects, in the wording pages of this
// client have always received inside argument errors, for example
//   invalid type: string "12", expected u64
//   invalid value: integer `-1`, expected u64

// How a found value is named: null, boolean `true`, integer `5`, floating point `1.5`,
// string "text", sequence, map.
[[nodiscard]] std::string describe_json_value(const Json& value);

// "invalid type: " + the found value + ", expected " + what was expected.
[[nodiscard]] std::string invalid_type_text(const Json& found, std::string_view expected);

// "invalid value: " + the found value + ", expected " + what was expected (the kind was right, the
// value is out of range).
[[nodiscard]] std::string invalid_value_text(const Json& found, std::string_view expected);

}  // namespace wrenholm
