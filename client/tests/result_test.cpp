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

}  // namespace
}  // namespace wrenholm
