/*
 * Converts parsed JSON values into typed results and reads named fields from JSON objects. The
 * `json_as_*` converters check the value's type and fail with a message saying what was expected
 * and what was found. The field readers look the key up through `find_member`, then run one of
 * these converters on the member. When a converter fails, its error is prefixed with the
 * backquoted key name. Required fields fail when the key is absent, while optional fields treat an
 * absent key or a null value as empty.
 */
#include "base/json.h"

#include <limits>

namespace wrenholm {
namespace {

// Gives the phrase used after "found" in type errors. `discarded` breaks out of the switch and
// reaches the final return.
std::string kind_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::number_unsigned: return "an unsigned integer";
        case Json::value_t::number_integer: return "a signed integer";
        case Json::value_t::number_float: return "a float";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::binary: return "binary data";
        case Json::value_t::discarded: break;
    }
    return "a discarded value";
}

// For a number given where a string is wanted, this returns "expected a string, found an unsigned
// integer".
std::unexpected<Error> wrong_type(const Json& value, std::string_view expected) {
    return fail("expected " + std::string(expected) + ", found " + kind_of(value));
}

std::string field_name(std::string_view key) {
    return "`" + std::string(key) + "`";
}

// The member, nullptr when it is missing, or an error when `object` is no object.
Result<const Json*> find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return wrong_type(object, "an object");
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <class T>
Result<T> required_field(const Json& object, std::string_view key, Result<T> (*convert)(const Json&)) {
    // A non-object is reported as a type error before any key is looked up, so it never reads as
    // "missing field".
    auto member = WRENHOLM_TRY_TAKE(find_member(object, key));
    if (member == nullptr) return fail("missing field " + field_name(key));
    auto value = convert(*member);
    // For example, `{"id": "x"}` read with `json_as_u64` fails with the converter's "expected an
    // unsigned integer" message, wrapped with "field `id`".
    if (!value) return fail(value.error().prefixed("field " + field_name(key)));
    return value;
}

template <class T>
Result<std::optional<T>> optional_field(const Json& object, std::string_view key,
                                        Result<T> (*convert)(const Json&)) {
    auto member = WRENHOLM_TRY_TAKE(find_member(object, key));
    // Null counts as absent, so `{"n": null}` yields an empty optional, while `{"n": "a"}` read as
    // u64 still fails.
    if (member == nullptr || member->is_null()) return std::optional<T>();
    auto value = convert(*member);
    if (!value) return fail(value.error().prefixed("field " + field_name(key)));
    return std::optional<T>(std::move(*value));
}

}  // namespace

Result<std::string> json_as_string(const Json& value) {
    if (!value.is_string()) return wrong_type(value, "a string");
    return value.get_ref<const std::string&>();
}

Result<std::uint64_t> json_as_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Parsed documents hold non-negative integers as unsigned; values built in code may not.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return wrong_type(value, "an unsigned integer");
}

Result<std::int64_t> json_as_i64(const Json& value) {
    // Non-negative integers can arrive as unsigned. 9223372036854775807 fits, but
    // 9223372036854775808 exceeds the int64 maximum and is refused.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("integer " + std::to_string(n) + " is out of the signed 64-bit range");
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return wrong_type(value, "an integer");
}

Result<bool> json_as_bool(const Json& value) {
    if (!value.is_boolean()) return wrong_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::string> json_string_field(const Json& object, std::string_view key) {
    return required_field<std::string>(object, key, json_as_string);
}

Result<std::uint64_t> json_u64_field(const Json& object, std::string_view key) {
    return required_field<std::uint64_t>(object, key, json_as_u64);
}

Result<std::int64_t> json_i64_field(const Json& object, std::string_view key) {
    return required_field<std::int64_t>(object, key, json_as_i64);
}

Result<bool> json_bool_field(const Json& object, std::string_view key) {
    return required_field<bool>(object, key, json_as_bool);
}

Result<std::optional<std::string>> json_optional_string_field(const Json& object, std::string_view key) {
    return optional_field<std::string>(object, key, json_as_string);
}

Result<std::optional<std::uint64_t>> json_optional_u64_field(const Json& object, std::string_view key) {
    return optional_field<std::uint64_t>(object, key, json_as_u64);
}

// Unlike `find_member`, this reports a non-object as nullptr rather than as an error, so a caller
// cannot tell that case from a missing key.
const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace wrenholm
