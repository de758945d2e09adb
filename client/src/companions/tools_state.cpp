/*
 * Keeps the tools float's shared records behind two separate locks. One record is the main page's
 * last snapshot with its store time; the other is the pulse numbers of the current opening.
 * publish replaces a snapshot only within the same scope, and reads check its age. Each opening
 * bumps the generation and issues one pulse at a time until it is acknowledged; a newer opening or
 * an end stops the old one. Free functions validate snapshots and derive the float's size from a
 * layout.
 */
#include "companions/tools_state.h"

#include <utility>

namespace wrenholm {
namespace {

bool is_object_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value != nullptr && value->is_object();
}

// Only the JSON value true counts as true.
bool is_true_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A draw of at least four names gets the large size; the count counts only as a non-negative
// integer written without fraction or exponent.
bool is_large_draw(const Json& layout) {
    const Json* count = json_member(layout, "count");
    if (count == nullptr) return false;
    // Unsigned and signed integers are read by kind. A negative count, a float such as 4.0, or a
    // non-number is not large.
    if (count->is_number_unsigned()) return count->get<std::uint64_t>() >= 4;
    if (count->is_number_integer()) return count->get<std::int64_t>() >= 4;
    return false;
}

Json member_or_null(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value == nullptr ? Json(nullptr) : *value;
}

}  // namespace

void ToolsState::store(Json snapshot, SteadyTime now) {
    const std::lock_guard lock(stored_mutex_);
    stored_ = StoredSnapshot{std::move(snapshot), now};
}

void ToolsState::drop_snapshot() {
    std::optional<StoredSnapshot> dropped;
    {
        const std::lock_guard lock(stored_mutex_);
        dropped.swap(stored_);
    }
    // A large snapshot is freed here, outside the lock.
}

bool ToolsState::has_snapshot() const {
    const std::lock_guard lock(stored_mutex_);
    return stored_.has_value();
}

PublishOutcome ToolsState::publish(Json snapshot, SteadyTime now) {
    const std::lock_guard lock(stored_mutex_);
    if (!stored_) return PublishOutcome::closed;
    // A missing scope reads as null on either side, so two snapshots that both lack a scope count
    // as the same scope.
    if (member_or_null(stored_->snapshot, "scope") != member_or_null(snapshot, "scope")) {
        return PublishOutcome::scope_changed;
    }
    std::swap(stored_->snapshot, snapshot);
    stored_->stored_at = now;
    return PublishOutcome::replaced;
}

std::optional<Json> ToolsState::snapshot_younger_than(SteadyTime now, std::chrono::nanoseconds fresh_for) const {
    const std::lock_guard lock(stored_mutex_);
    // Strictly younger: at an age of exactly `fresh_for` nothing is returned, while
    // check_operation still calls such a snapshot fresh.
    if (!stored_ || now - stored_->stored_at >= fresh_for) return std::nullopt;
    return stored_->snapshot;
}

OperationCheck ToolsState::check_operation(const Json& scope, SteadyTime now, std::chrono::nanoseconds fresh_for) const {
    const std::lock_guard lock(stored_mutex_);
    if (!stored_) return OperationCheck::closed;
    if (now - stored_->stored_at > fresh_for) return OperationCheck::stale;
    // An operation without "scope" never matches: a snapshot always carries a string scope.
    const Json* stored_scope = json_member(stored_->snapshot, "scope");
    if (stored_scope == nullptr || scope.is_null() || *stored_scope != scope) return OperationCheck::stale;
    return OperationCheck::fresh;
}

std::optional<StoredSnapshot> ToolsState::stored() const {
    const std::lock_guard lock(stored_mutex_);
    return stored_;
}

std::uint64_t ToolsState::begin_opening() {
    const std::lock_guard lock(pulse_mutex_);
    // Bumping the generation makes the previous opening's next tick stop and its outstanding
    // acknowledgements fail.
    ++pulse_.generation;
    pulse_.pending_pulse.reset();
    return pulse_.generation;
}

void ToolsState::end_opening() {
    const std::lock_guard lock(pulse_mutex_);
    ++pulse_.generation;
    pulse_.pending_pulse.reset();
}

// For example, at generation 3 with counter 7, a tick sends pulse 8. Later ticks wait until
// acknowledge(3, 8) clears it, and the next tick then sends 9.
PulseStep ToolsState::next_pulse(std::uint64_t generation) {
    const std::lock_guard lock(pulse_mutex_);
    if (pulse_.generation != generation) return {PulseStep::Kind::stop, 0};
    if (pulse_.pending_pulse) return {PulseStep::Kind::wait, 0};
    ++pulse_.pulse_counter;
    pulse_.pending_pulse = pulse_.pulse_counter;
    return {PulseStep::Kind::send, pulse_.pulse_counter};
}

bool ToolsState::acknowledge(std::uint64_t generation, std::uint64_t pulse_id) {
    const std::lock_guard lock(pulse_mutex_);
    // An empty pending value never equals pulse_id, so a second acknowledgement of the same pulse
    // returns false.
    if (pulse_.generation != generation || pulse_.pending_pulse != pulse_id) return false;
    pulse_.pending_pulse.reset();
    return true;
}

PulseState ToolsState::pulse() const {
    const std::lock_guard lock(pulse_mutex_);
    return pulse_;
}

bool validate_tools_snapshot(const Json& value) {
    const Json* scope = json_member(value, "scope");
    if (scope == nullptr || !scope->is_string()) return false;
    const auto& scope_text = scope->get_ref<const std::string&>();
    if (scope_text.empty() || scope_text.size() > kToolsScopeMaxBytes) return false;
    if (!is_object_member(value, "timer") || !is_object_member(value, "draw") || !is_object_member(value, "sound")) {
        return false;
    }
    // Serialising the whole value is the costliest check, so it runs last.
    return to_json_compact(value).size() < kToolsSnapshotLimit;
}

Result<LogicalSize> tools_layout_size(const Json& layout) {
    const Json* tool = json_member(layout, "tool");
    const std::string_view name =
        tool != nullptr && tool->is_string() ? std::string_view(tool->get_ref<const std::string&>()) : "timer";
    if (name == "timer") {
        // compact wins over expanded when both are true.
        if (is_true_member(layout, "compact")) return LogicalSize{480, 112};
        if (is_true_member(layout, "expanded")) return LogicalSize{320, 464};
        return LogicalSize{320, 400};
    }
    if (name == "draw") return is_large_draw(layout) ? LogicalSize{420, 528} : LogicalSize{360, 452};
    if (name == "garden") return LogicalSize{340, 464};
    return fail(std::string(kUnknownToolsLayout));
}

Json opening_layout(const Json& snapshot) {
    const Json* tool = json_member(snapshot, "tool");
    Json layout = Json::object();
    layout["tool"] = tool != nullptr && tool->is_string() ? *tool : Json("timer");
    const Json* draw = json_member(snapshot, "draw");
    // Without a draw object the count is null, which gives the smaller draw size.
    layout["count"] = draw != nullptr ? member_or_null(*draw, "count") : Json(nullptr);
    const Json* timer = json_member(snapshot, "timer");
    // The timer's running value is copied as it is; tools_layout_size treats only the JSON value
    // true as compact.
    layout["compact"] = timer != nullptr ? member_or_null(*timer, "running") : Json(nullptr);
    return layout;
}

}  // namespace wrenholm
