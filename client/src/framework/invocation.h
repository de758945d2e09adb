#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/json.h"
#include "framework/reply.h"

namespace wrenholm {

// The argument kinds a command can take from its JSON argument object.
template <class T>
concept CommandArg = std::same_as<T, std::string> || std::same_as<T, bool> ||
                     std::same_as<T, std::uint64_t> || std::same_as<T, std::int32_t> ||
                     std::same_as<T, double> || std::same_as<T, std::vector<std::string>> ||
                     std::same_as<T, Json>;

namespace arg_detail {
// Each gives the value, or the reader's description of why the member does not fit.
std::expected<std::string, std::string> decode_text(const Json& value);
std::expected<bool, std::string> decode_bool(const Json& value);
std::expected<std::uint64_t, std::string> decode_u64(const Json& value);
std::expected<std::int32_t, std::string> decode_i32(const Json& value);
std::expected<double, std::string> decode_f64(const Json& value);
std::expected<std::vector<std::string>, std::string> decode_text_list(const Json& value);
}  // namespace arg_detail

// "invalid args `KEY` for command `NAME`: " + reason: how every argument failure reaches the page.
[[nodiscard]] std::string invalid_args_text(std::string_view command, std::string_view key,
                                            std::string_view reason);

// One admitted page call as command handlers receive it: the command name, the argument object,
// what the platform knows of the caller (its window's label and its page's URL, never taken from
// the message) and the reply. A handler answers through `reply`, now or later from any thread.
struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window_label;
    std::string page_url;
    Reply reply;

    // The argument under `key`, in the kind T:
    //   std::string               a JSON string
    //   bool                      true or false
    //   std::uint64_t             an integer from 0 to 2^64-1 (no fraction, nothing negative)
    //   std::int32_t              an integer in the signed 32-bit range
    //   double                    any JSON number
    //   std::vector<std::string>  an array of strings
    //   Json                      any value, null included
    // A missing key, or a member of another kind, gives the page's error text
    // "invalid args `KEY` for command `NAME`: " + the reason. Keys nobody asks for are ignored.
    template <CommandArg T>
    [[nodiscard]] Result<T> arg(std::string_view key) const;

    // As arg(), but a missing key or null gives no value instead of an error.
    template <CommandArg T>
    [[nodiscard]] Result<std::optional<T>> optional_arg(std::string_view key) const;

private:
    [[nodiscard]] const Json* member(std::string_view key) const;
    [[nodiscard]] Error missing(std::string_view key) const;
    [[nodiscard]] Error mismatch(std::string_view key, const std::string& reason) const;

    template <CommandArg T>
    [[nodiscard]] Result<T> decode(std::string_view key, const Json& value) const {
        std::expected<T, std::string> decoded;
        if constexpr (std::same_as<T, std::string>) decoded = arg_detail::decode_text(value);
        else if constexpr (std::same_as<T, bool>) decoded = arg_detail::decode_bool(value);
        else if constexpr (std::same_as<T, std::uint64_t>) decoded = arg_detail::decode_u64(value);
        else if constexpr (std::same_as<T, std::int32_t>) decoded = arg_detail::decode_i32(value);
        else if constexpr (std::same_as<T, double>) decoded = arg_detail::decode_f64(value);
        else if constexpr (std::same_as<T, std::vector<std::string>>) decoded = arg_detail::decode_text_list(value);
        else decoded = value;
        if (!decoded) return fail(mismatch(key, decoded.error()));
        return std::move(*decoded);
    }
};

template <CommandArg T>
Result<T> Invocation::arg(std::string_view key) const {
    const Json* value = member(key);
    if (value == nullptr) return fail(missing(key));
    return decode<T>(key, *value);
}

template <CommandArg T>
Result<std::optional<T>> Invocation::optional_arg(std::string_view key) const {
    const Json* value = member(key);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    auto decoded = WRENHOLM_TRY_TAKE(decode<T>(key, *value));
    return std::optional<T>(std::move(decoded));
}

}  // namespace wrenholm
