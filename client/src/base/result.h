#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace wrenholm {

// An error carries the text a user or a page will see. Where the text was built from an OS error,
// the code travels with it so that callers can still tell errors apart without parsing the text.
struct Error {
    std::string message;
    std::optional<int> os_code;

    Error() = default;
    explicit Error(std::string text, std::optional<int> code = std::nullopt)
        : message(std::move(text)), os_code(code) {}

    // The same error with a leading sentence, joined the way the client's texts join them.
    [[nodiscard]] Error prefixed(std::string_view lead) const {
        return Error(std::string(lead) + ": " + message, os_code);
    }

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for the failing branch: `return fail("text");`.
[[nodiscard]] inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

}  // namespace wrenholm
