#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/command_routes.h"

namespace wrenholm {
namespace {

Result<int> half(int n) {
    if (n % 2 != 0) return fail("odd");
    return n / 2;
}

TEST(Result, CarriesValueOrErrorText) {
    EXPECT_EQ(half(8).value(), 4);
    ASSERT_FALSE(half(3).has_value());
    EXPECT_EQ(half(3).error().message, "odd");
    EXPECT_EQ(Error("disk full", 28).prefixed("保存失败").message, "保存失败: disk full");
    EXPECT_EQ(Error("disk full", 28).prefixed("保存失败").os_code, 28);
}

// The kind goes with the error through every added lead; a caller reads it, never the text.
TEST(Result, ErrorsKeepTheirKind) {
    const struct {
        Error error;
        ErrorKind kind;
    } cases[] = {
        {Error("odd"), ErrorKind::failed},
        {Error("disk full", 28), ErrorKind::io},
        {Error(ErrorKind::refused, "not ours"), ErrorKind::refused},
        {half(3).error(), ErrorKind::failed},
        {Result<int>(fail(ErrorKind::unreachable, "gone")).error(), ErrorKind::unreachable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind, c.kind) << c.error.message;
        EXPECT_EQ(c.error.prefixed("lead").prefixed("outer").kind, c.kind) << c.error.message;
    }
}

// The error macros are statements and expressions of the ordinary kind: an `else` after a
// WRENHOLM_TRY belongs to the caller's `if`, and a take yields the value itself, nests, and leaves
// the error as it was, kind and all.
Result<std::string> try_in_branch(bool checked, Result<void> step) {
    if (checked)
        WRENHOLM_TRY(step);
    else
        return std::string("unchecked");
    return std::string("checked");
}

Result<std::unique_ptr<int>> boxed_half(int n) {
    if (n % 2 != 0) return fail(ErrorKind::refused, "odd");
    return std::make_unique<int>(n / 2);
}

Result<int> quarter(int n) {
    const std::unique_ptr<int> half_box = WRENHOLM_TRY_TAKE(boxed_half(n));
    return *WRENHOLM_TRY_TAKE(boxed_half(*half_box));
}

Result<int> half_of_half(int n) { return WRENHOLM_TRY_TAKE(half(WRENHOLM_TRY_TAKE(half(n)))); }

TEST(Result, TryIsOneStatement) {
    EXPECT_EQ(try_in_branch(false, fail("never looked at")).value(), "unchecked");
    EXPECT_EQ(try_in_branch(true, {}).value(), "checked");
    EXPECT_EQ(try_in_branch(true, fail(ErrorKind::io, "gone")).error(), Error(ErrorKind::io, "gone"));
}

TEST(Result, TryTakeYieldsTheValueOrEndsWithTheError) {
    EXPECT_EQ(quarter(12).value(), 3);
    EXPECT_EQ(quarter(6).error(), Error(ErrorKind::refused, "odd"));  // the inner take fails
    EXPECT_EQ(quarter(5).error(), Error(ErrorKind::refused, "odd"));  // the outer take fails
    EXPECT_EQ(half_of_half(20).value(), 5);
    EXPECT_EQ(half_of_half(10).error().message, "odd");
}

// A command body takes its arguments through whatever reply it answers, and the page's call is
// rejected with the argument's error as it was.
Result<int> positive(int n) {
    if (n <= 0) return fail(ErrorKind::unreachable, "none");
    return n;
}

void add_half_and_positive(const Reply& answer_to, int a, int b) {
    const int first = WRENHOLM_TAKE(answer_to, half(a));
    const int second = WRENHOLM_TAKE(answer_to, positive(b));
    answer_to.resolve(first + second);
}

TEST(Result, TakeAnswersTheGivenReply) {
    const struct {
        int a, b;
        std::optional<int> sum;
        Error error;
    } cases[] = {
        {8, 1, 5, {}},
        {3, 1, std::nullopt, Error("odd")},
        {8, 0, std::nullopt, Error(ErrorKind::unreachable, "none")},
    };
    for (const auto& c : cases) {
        std::optional<Result<Json>> got;
        add_half_and_positive(Reply([&](Result<Json> answer) { got = std::move(answer); }), c.a, c.b);
        ASSERT_TRUE(got.has_value());
        if (c.sum) {
            ASSERT_TRUE(got->has_value()) << c.a << " " << c.b;
            EXPECT_EQ(got->value().get<int>(), *c.sum);
        } else {
            ASSERT_FALSE(got->has_value()) << c.a << " " << c.b;
            EXPECT_EQ(got->error(), c.error);
        }
    }
}

}  // namespace
}  // namespace wrenholm
