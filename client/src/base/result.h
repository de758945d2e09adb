#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace wrenholm {

// What a caller may act on. Most errors are only shown, so `failed` is the default; a kind is given
// where some caller branches on it, and the branch reads the kind, never the text.
enum class ErrorKind {
    failed,       // nothing a caller tells apart
    io,           // a system call failed; os_code holds its code
    refused,      // the thing exists but is not ours to use (its owner, its type or its mode is wrong)
    unreachable,  // the other side is gone or could not be handed the work (a closed view, a left page)
};

// An error carries the text a user or a page will see, and its kind. Where the text was built from an
// OS error, the code travels with it.
struct Error {
    std::string message;
    std::optional<int> os_code;
    ErrorKind kind = ErrorKind::failed;

    Error() = default;
    // An error with an OS code is an I/O error.
    explicit Error(std::string text, std::optional<int> code = std::nullopt)
        : message(std::move(text)), os_code(code), kind(code ? ErrorKind::io : ErrorKind::failed) {}
    Error(ErrorKind error_kind, std::string text) : message(std::move(text)), kind(error_kind) {}

    // The same error with a leading sentence, joined the way the client's texts join them.
    [[nodiscard]] Error prefixed(std::string_view lead) const {
        Error led = *this;
        led.message = std::string(lead) + ": " + message;
        return led;
    }

    friend bool operator==(const Error&, const Error&) = default;
};

// A value or the error that took its place. Marked [[nodiscard]] as a type, so that no caller can
// drop an error by forgetting to look at it; `(void)` says that ignoring it is meant.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    constexpr Result() = default;
    // What the monadic members (and_then, transform, ...) of std::expected hand back.
    constexpr Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}  // NOLINT
};

// Shorthand for the failing branch: `return fail("text");`.
[[nodiscard]] inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}
[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
    return std::unexpected<Error>(Error(kind, std::move(text)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

}  // namespace wrenholm

// Ends the enclosing function with the error of a failed result; goes on otherwise.
#define WRENHOLM_TRY(expression)                                              \
    if (auto wrenholm_try_result_ = (expression); !wrenholm_try_result_)      \
    return ::wrenholm::fail(std::move(wrenholm_try_result_.error()))

// Declares `variable` as the result of the expression and ends the enclosing function with its
// error when it failed; afterwards `*variable` is the value.
#define WRENHOLM_TRY_TAKE(variable, expression) \
    auto variable = (expression);                \
    if (!variable) return ::wrenholm::fail(std::move(variable.error()))
