#include "delivery/overlay_state.h"

#include <utility>

#include "base/json.h"
#include "base/json_shape.h"

namespace wrenholm {
namespace {

std::optional<State> state_from_fields(const Json& base, const Json& current, const Json& previous,
                                       const Json& pending, const Json& seen) {
    if (!base.is_string() || !current.is_string() || !previous.is_string() || !pending.is_string() ||
        !seen.is_boolean()) {
        return std::nullopt;
    }
    return State{base.get<std::string>(), current.get<std::string>(), previous.get<std::string>(),
                 pending.get<std::string>(), seen.get<bool>()};
}

// Members of other names are left out wherever they stand, however they are built.
JsonShape state_shape() {
    return JsonShape::record({{"base_version", {}},
                              {"current_version", {}},
                              {"previous_version", {}},
                              {"pending_version", {}},
                              {"pending_seen", {}}});
}

}  // namespace

std::optional<State> read_overlay_state(std::string_view text) {
    auto document = parse_json_strict(text, state_shape());
    if (!document) return std::nullopt;
    const Json& value = *document;
    if (value.is_array()) {
        if (value.size() != 5) return std::nullopt;
        return state_from_fields(value[0], value[1], value[2], value[3], value[4]);
    }
    if (!value.is_object()) return std::nullopt;
    const auto base = value.find("base_version");
    const auto current = value.find("current_version");
    const auto previous = value.find("previous_version");
    const auto pending = value.find("pending_version");
    const auto seen = value.find("pending_seen");
    if (base == value.end() || current == value.end() || previous == value.end() || pending == value.end() ||
        seen == value.end()) {
        return std::nullopt;
    }
    return state_from_fields(*base, *current, *previous, *pending, *seen);
}

std::string write_overlay_state(const State& state) {
    Json document = Json::object();
    document["base_version"] = state.base_version;
    document["current_version"] = state.current_version;
    document["previous_version"] = state.previous_version;
    document["pending_version"] = state.pending_version;
    document["pending_seen"] = state.pending_seen;
    return to_json_pretty(document);
}

}  // namespace wrenholm
