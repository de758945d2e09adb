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

// Ends the enclosing function with the error of a failed result; goes on otherwise. A statement of
// its own, so that an `else` after it cannot attach to its test.
#define WRENHOLM_TRY(expression)                                              \
    do {                                                                      \
        if (auto wrenholm_try_result_ = (expression); !wrenholm_try_result_)  \
            return ::wrenholm::fail(std::move(wrenholm_try_result_.error())); \
    } while (false)

// The value of a successful result, moved out of it: `auto x = WRENHOLM_TRY_TAKE(f());`. A failed
// result ends the enclosing function with its error. A GCC/Clang statement expression, since only a
// statement can return and only an expression yields; each use names its holder apart, so that uses
// may nest.
#define WRENHOLM_TRY_TAKE(expression) WRENHOLM_TRY_TAKE_AS_(expression, WRENHOLM_JOIN_(wrenholm_taken_, __COUNTER__))
#define WRENHOLM_TRY_TAKE_AS_(expression, holder)                        \
    __extension__({                                                      \
        auto holder = (expression);                                      \
        if (!holder) return ::wrenholm::fail(std::move(holder.error())); \
        std::move(*holder);                                              \
    })

#define WRENHOLM_JOIN_(a, b) WRENHOLM_JOIN_TOKENS_(a, b)
#define WRENHOLM_JOIN_TOKENS_(a, b) a##b
