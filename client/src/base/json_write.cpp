#include "base/json.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace wrenholm {
namespace {

// Escapes that make JSON text safe inside JavaScript source and HTML script elements. Applied to
// finished JSON: "<" and the two line separators can only stand inside strings there, and the
// writer's output is valid UTF-8, so E2 80 A8/A9 is always one whole character.
std::string script_safe(std::string json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string dump(const Json& value, int indent) {
    return value.dump(indent, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace

std::string to_json_compact(const Json& value) {
    return dump(value, -1);
}

std::string to_json_pretty(const Json& value) {
    return dump(value, 2);
}

std::string to_json_compact_script_safe(const Json& value) {
    return script_safe(dump(value, -1));
}

std::string json_string_literal(std::string_view utf8) {
    return script_safe(dump(Json(std::string(utf8)), -1));
}

Json with_keys_sorted(const Json& value) {
    if (value.is_array()) {
        Json sorted = Json::array();
        for (const Json& item : value) sorted.push_back(with_keys_sorted(item));
        return sorted;
    }
    if (!value.is_object()) return value;
    std::vector<std::pair<std::string, const Json*>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::ranges::sort(members, {}, &std::pair<std::string, const Json*>::first);
    Json sorted = Json::object();
    for (const auto& [key, member] : members) sorted[key] = with_keys_sorted(*member);
    return sorted;
}

}  // namespace wrenholm
