#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrenholm {

// The document type: objects keep their members in the order they were read or inserted, so that
// written records come out in the order their format names.
using Json = nlohmann::ordered_json;

struct JsonLimits {
    // Containers may nest this deep: the outermost array or object is level 1.
    std::size_t max_depth = 128;
};

// Reads one JSON document (RFC 8259) strictly. White space (space, tab, line feed, carriage return)
// may surround the value; anything else is an error, and so are: a UTF-8 byte-order mark, a NUL
// byte, a key given twice in one object, nesting deeper than the limit, a string that is not valid
// UTF-8 (lone surrogate escapes included) and a number outside the range of a double.
//
// Numbers keep their kind: a plain non-negative integer is unsigned, a plain negative one signed,
// and anything with a fraction or exponent is a float ("1.0" and "1e3" included). An integer that
// does not fit 64 bits is read as a float, so readers that ask for an integer refuse it.
//
// Error texts are short English sentences that end with the position, e.g.
// "invalid literal at line 1, column 4".
[[nodiscard]] Result<Json> parse_json_strict(std::string_view text, JsonLimits limits = {});

// Typed access for readers of the client's formats. The value is taken as it stands: null is a
// wrong type, a float is never an integer and an integer is never a float. Error texts follow the
// form "expected a string, found null"; the field variants add the key ("field `size`: ...") or
// say "missing field `size`", and fail when the value they look into is not an object.
[[nodiscard]] Result<std::string> json_as_string(const Json& value);
[[nodiscard]] Result<std::uint64_t> json_as_u64(const Json& value);
[[nodiscard]] Result<std::int64_t> json_as_i64(const Json& value);
[[nodiscard]] Result<bool> json_as_bool(const Json& value);

[[nodiscard]] Result<std::string> json_string_field(const Json& object, std::string_view key);
[[nodiscard]] Result<std::uint64_t> json_u64_field(const Json& object, std::string_view key);
[[nodiscard]] Result<std::int64_t> json_i64_field(const Json& object, std::string_view key);
[[nodiscard]] Result<bool> json_bool_field(const Json& object, std::string_view key);
// The member, or nullptr when it is missing or `object` is no object: for readers that judge the
// value themselves.
[[nodiscard]] const Json* json_member(const Json& object, std::string_view key);
// A missing member and a null value both give nothing; any other wrong type is an error.
[[nodiscard]] Result<std::optional<std::string>> json_optional_string_field(const Json& object,
                                                                           std::string_view key);
[[nodiscard]] Result<std::optional<std::uint64_t>> json_optional_u64_field(const Json& object,
                                                                          std::string_view key);

// Writers. Objects are written in their stored member order. Strings escape only what JSON
// requires: '"', '\\', \b \t \n \f \r as such and other control characters as \u00xx (lower-case
// hex); "/", U+007F and non-ASCII characters are written as their UTF-8 bytes. Bytes that are not
// valid UTF-8 (only possible in values built in code, never in parsed ones) become U+FFFD. Floats
// are written in the shortest form that reads back to the same double, with ".0" kept on integral
// values; infinities and NaN are written as null.

// No white space at all: {"a":[1,2]}.
[[nodiscard]] std::string to_json_compact(const Json& value);
// Two-space indent, ": " after keys, line feeds, no line feed at the end; empty containers as {} and [].
[[nodiscard]] std::string to_json_pretty(const Json& value);
// The compact form made safe to insert literally into JavaScript source, also inside a <script>
// element: U+2028 and U+2029 are written as \u2028 and \u2029, and "<" as \u003c.
[[nodiscard]] std::string to_json_compact_script_safe(const Json& value);
// The text as a quoted JSON string, escaped like to_json_compact_script_safe.
[[nodiscard]] std::string json_string_literal(std::string_view utf8);

// The same value with the members of every object, at every depth, in byte order of their keys: the
// form in which the client hands page data on to another page.
[[nodiscard]] Json with_keys_sorted(const Json& value);

}  // namespace wrenholm
