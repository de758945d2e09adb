#include "framework/invocation.h"

#include <limits>

#include "framework/json_mismatch.h"

namespace wrenholm {
namespace arg_detail {

std::expected<std::string, std::string> decode_text(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type_text(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> decode_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type_text(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::uint64_t, std::string> decode_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return std::unexpected(invalid_value_text(value, "u64"));
    return std::unexpected(invalid_type_text(value, "u64"));
}

std::expected<std::int32_t, std::string> decode_i32(const Json& value) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(high)) return std::unexpected(invalid_value_text(value, "i32"));
        return static_cast<std::int32_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < low || n > high) return std::unexpected(invalid_value_text(value, "i32"));
        return static_cast<std::int32_t>(n);
    }
    return std::unexpected(invalid_type_text(value, "i32"));
}

std::expected<double, std::string> decode_f64(const Json& value) {
    if (!value.is_number()) return std::unexpected(invalid_type_text(value, "f64"));
    return value.get<double>();
}

std::expected<std::vector<std::string>, std::string> decode_text_list(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_string()) return std::unexpected(invalid_type_text(element, "a string"));
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

}  // namespace arg_detail

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

const Json* Invocation::member(std::string_view key) const {
    if (!args.is_object()) return nullptr;
    const auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

Error Invocation::missing(std::string_view key) const {
    return Error(invalid_args_text(command, key,
                                   "command " + command + " missing required key " + std::string(key)));
}

Error Invocation::mismatch(std::string_view key, const std::string& reason) const {
    return Error(invalid_args_text(command, key, reason));
}

}  // namespace wrenholm
