#include "base/result.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace wrenholm
