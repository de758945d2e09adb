#pragma once

// Reading only the part of a document that a reader looks at.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace wrenholm {

// A record names its members; read as an object, any other member is left out of the result
// together with its value, which only has to be valid JSON: it may nest without limit and repeat
// keys, since nothing of it is kept. Read as an array (the record's array form), element i has the
// shape of field i. A list gives the shape of each of its elements. Everything else, and every
// value a shape does not describe, is read whole.
struct JsonShape {
    enum class Kind { whole, record, list };
    Kind kind = Kind::whole;
    std::vector<std::pair<std::string, JsonShape>> fields{};  // record
    std::vector<JsonShape> element{};                         // list: one shape

    [[nodiscard]] static JsonShape record(std::vector<std::pair<std::string, JsonShape>> fields) {
        return {.kind = Kind::record, .fields = std::move(fields), .element = {}};
    }
    [[nodiscard]] static JsonShape list(JsonShape element) {
        return {.kind = Kind::list, .fields = {}, .element = {std::move(element)}};
    }
};

// parse_json_strict keeping only what `shape` describes; the limits and the duplicate-key rule
// hold for what is kept.
[[nodiscard]] Result<Json> parse_json_strict(std::string_view text, const JsonShape& shape, JsonLimits limits = {});

}  // namespace wrenholm
