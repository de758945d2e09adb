#pragma once

// The persisted overlay state and its file "state.json".

#include <optional>
#include <string>
#include <string_view>

namespace wrenholm {

// An empty text means "no such version"; the default state is four empty texts and false.
struct State {
    std::string base_version;
    std::string current_version;   // the version whose files lie in "current"
    std::string previous_version;  // the version in "previous", kept until the pending one is confirmed
    std::string pending_version;   // installed, not yet confirmed by the page
    bool pending_seen = false;     // the pending version has been through one start

    friend bool operator==(const State&, const State&) = default;
};

// The state a "state.json" text holds: one object with the five members once each (any order,
// other members skipped) or an array of the five values in field order; white space around it
// and nothing else. Nothing when the text is no valid state (a byte-order mark, null, a repeated
// or missing member, text after the value...).
[[nodiscard]] std::optional<State> read_overlay_state(std::string_view text);

// The indented form: "{\n  \"base_version\": ...,\n  ...\n  \"pending_seen\": false\n}", no line
// feed at the end.
[[nodiscard]] std::string write_overlay_state(const State& state);

}  // namespace wrenholm
