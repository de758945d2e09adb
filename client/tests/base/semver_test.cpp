/*
 * Tests the semantic version parser and printer on valid and invalid text, and the exact wording
 * of two errors. It also tests precedence ordering, where pre-release identifiers count but build
 * metadata does not, while equality still compares build metadata.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenholm {
namespace {

TEST(SemVer, ParsesAndWritesBack) {
    struct Case {
        const char* text;
        SemVer version;
    };
    // Each row must print back to its exact input, so leading zeros in build metadata such as
    // "001" are kept as text.
    const Case cases[] = {
        {"3.0.10", {3, 0, 10, "", ""}},
        {"0.0.0", {0, 0, 0, "", ""}},
        {"1.2.3-alpha.1+build.01", {1, 2, 3, "alpha.1", "build.01"}},
        {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
        {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
        {"1.0.0+001", {1, 0, 0, "", "001"}},
        {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", {1, 0, 0, "", "0.build.1-rc.10000aaa-kk-0.1"}},
        {"1.0.0-rc.1+exp.sha.5114f85", {1, 0, 0, "rc.1", "exp.sha.5114f85"}},
        {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, "", ""}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_semver(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.version) << c.text;
        EXPECT_EQ(to_string(*parsed), c.text);
    }
}

TEST(SemVer, RefusesWhatIsNotSemVer) {
    // Refused: missing or extra parts, leading zeros in numbers and in numeric pre-release
    // identifiers, a number one past UINT64_MAX, empty identifiers or suffixes, stray characters
    // and non-ASCII bytes.
    const char* refused[] = {
        "", "1", "1.2", "1.2.3.4", "1..3", "1.2.", ".1.2", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.a",
        "-1.2.3", "1.2.-3", "01.2.3", "1.02.3", "1.2.03", "18446744073709551616.0.0", "1.2.3-",
        "1.2.3+", "1.2.3-+b", "1.2.3-01", "1.2.3-a.01", "1.2.3-a..b", "1.2.3-a.", "1.2.3-a_b",
        "1.2.3+a..b", "1.2.3+a+b", "1.2.3-\xC3\xA9",
    };
    for (const char* text : refused) {
        const auto parsed = parse_semver(text);
        EXPECT_FALSE(parsed.has_value()) << text;
    }
    EXPECT_EQ(parse_semver("1.02.3").error().message, "invalid version \"1.02.3\": minor version has a leading zero");
    EXPECT_EQ(parse_semver("1.2.3-a..b").error().message,
              "invalid version \"1.2.3-a..b\": pre-release has an empty identifier");
}

// On a parse failure it records a test failure and returns a default SemVer, so the comparisons
// that use it keep running.
SemVer v(const char* text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(SemVer{});
}

TEST(SemVer, OrdersByPrecedence) {
    const std::vector<const char*> ascending = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0",
    };
    // Every pair, equal ones included, must compare the way their positions i and j compare in the
    // ascending list.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const auto order = compare_precedence(v(ascending[i]), v(ascending[j]));
            EXPECT_TRUE(order == (i <=> j)) << ascending[i] << " vs " << ascending[j];
        }
    }

    // Numeric identifiers compare as numbers whatever their length, and below alphanumeric ones.
    EXPECT_TRUE(compare_precedence(v("1.0.0-2"), v("1.0.0-10")) < 0);
    // This identifier has more digits than a 64-bit number holds, yet it still compares as the
    // larger number.
    EXPECT_TRUE(compare_precedence(v("1.0.0-99999999999999999999999"), v("1.0.0-9")) > 0);
    EXPECT_TRUE(compare_precedence(v("1.0.0-a"), v("1.0.0-999")) > 0);
    // 'B' is 0x42 and 'a' is 0x61, so upper case sorts first.
    EXPECT_TRUE(compare_precedence(v("1.0.0-B"), v("1.0.0-a")) < 0);  // ASCII order

    // Build metadata plays no part in precedence, but equality still sees it.
    EXPECT_TRUE(compare_precedence(v("1.0.0+a"), v("1.0.0+b")) == 0);
    EXPECT_TRUE(compare_precedence(v("1.0.0-rc.1+x"), v("1.0.0-rc.1")) == 0);
    EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
    EXPECT_EQ(v("1.0.0+a"), v("1.0.0+a"));
}

}  // namespace
}  // namespace wrenholm
