#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/header_text.h"

namespace wrenholm {
namespace {

// Owned texts short enough to live inside the string object and long ones, and views: each keeps
// its text through copies and moves (a view into a moved short string would dangle), and texts
// compare by content whatever holds them.
TEST(HeaderTextTest, KeepsItsTextThroughCopiesAndMovesAndComparesByContent) {
    const std::string long_text = "text/html; charset=utf-8 and a good deal more";
    std::vector<HeaderText> texts{HeaderText("no-store"), HeaderText(std::string(long_text)),
                                  HeaderText::lasting("X-Quorvane-Asset")};
    const std::vector<std::string> expected{"no-store", long_text, "X-Quorvane-Asset"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        const HeaderText copy = texts[i];
        HeaderText moved = std::move(texts[i]);
        HeaderText assigned;
        assigned = std::move(moved);
        EXPECT_EQ(copy.view(), expected[i]);
        EXPECT_EQ(assigned.view(), expected[i]);
        EXPECT_EQ(assigned, HeaderText(expected[i]));
        EXPECT_EQ(assigned, HeaderText::lasting(expected[i]));
    }
    EXPECT_FALSE(HeaderText("no-store") == HeaderText::lasting("no-cache"));
}

}  // namespace
}  // namespace wrenholm
