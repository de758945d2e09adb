/*
 * Tests the writers to_json_compact, to_json_pretty and to_json_compact_script_safe, along with
 * json_string_literal and with_keys_sorted. Most cases read a text, write it back and compare
 * exact bytes, which pins down member order, number kinds, float precision, escaping and
 * indentation.
 */
#include "base/json.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace wrenholm {
namespace {

TEST(JsonWrite, CompactKeepsMemberOrderAndNumberKinds) {
    const std::string_view texts[] = {
        R"({"version":"2","base_version":"1","deleted":[],"files":[{"path":"a/b.js","sha256":"AB"}]})",
        R"({"z":{},"a":[1,-2,1.5,1.0,1000.0,true,false,null,""]})",
        R"([18446744073709551615,-9223372036854775808,0.1,-0.0])",
    };
    // Read and written compact, each text must come back byte for byte: members keep their order,
    // 1.0 and -0.0 stay floats, and the integer limits keep every digit.
    for (const auto text : texts) EXPECT_EQ(to_json_compact(parsed(text)), text);

    // Written in code rather than read: insertion order rules.
    Json built = Json::object();
    built["x"] = 3;
    built["y"] = -4;
    EXPECT_EQ(to_json_compact(built), R"({"x":3,"y":-4})");
}

TEST(JsonWrite, FloatsReadBackExactly) {
    // A float with a whole value is written with ".0", so it reads back as a float, not an
    // integer.
    EXPECT_EQ(to_json_compact(parsed("1e3")), "1000.0");
    EXPECT_EQ(to_json_compact(Json(2.0)), "2.0");
    // From the smallest subnormal to the largest finite double, each value must read back as a
    // float equal to the one written.
    for (const double d : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -123456.789, 1e21, 1e-7}) {
        const std::string text = to_json_compact(Json(d));
        const auto back = parse_json_strict(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_TRUE(back->is_number_float()) << text;
        EXPECT_EQ(back->get<double>(), d) << text;
    }
    // Infinity and NaN have no JSON form and are written as null.
    EXPECT_EQ(to_json_compact(Json(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(to_json_compact(Json(std::nan(""))), "null");
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
    const std::string raw = "q\" b\\ s/ \b\f\n\r\t \x01\x1f \x7f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 "
                            "\xE2\x80\xA8\xE2\x80\xA9 </script>";
    const std::string compact = "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f \xC3\xA9\xE4\xB8\xAD"
                                "\xF0\x9F\x98\x80 \xE2\x80\xA8\xE2\x80\xA9 </script>\"";
    EXPECT_EQ(to_json_compact(Json(raw)), compact);

    // Bytes that are not UTF-8 can only come from code; they are written as U+FFFD, never as-is.
    EXPECT_EQ(to_json_compact(Json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonWrite, PrettyFormIsTwoSpaceIndented) {
    const Json state = parsed(
        R"({"base_version":"1.0","current_version":"","previous_version":"","pending_version":"","pending_seen":false})");
    EXPECT_EQ(to_json_pretty(state),
              "{\n"
              "  \"base_version\": \"1.0\",\n"
              "  \"current_version\": \"\",\n"
              "  \"previous_version\": \"\",\n"
              "  \"pending_version\": \"\",\n"
              "  \"pending_seen\": false\n"
              "}");
    EXPECT_EQ(to_json_pretty(parsed(R"({"a":[1,{"b":null}],"e":{},"f":[]})")),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": null\n"
              "    }\n"
              "  ],\n"
              "  \"e\": {},\n"
              "  \"f\": []\n"
              "}");
}

TEST(JsonWrite, ScriptSafeFormsCannotEndAScriptOrALine) {
    struct Case {
        std::string utf8;
        std::string literal;
    };
    // The script-safe form escapes every '<' and the separators U+2028 and U+2029, which the plain
    // form leaves alone; a cut-off UTF-8 tail still becomes U+FFFD.
    const Case cases[] = {
        {"</script><!--", R"("\u003c/script>\u003c!--")"},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", R"("a\u2028b\u2029c")"},
        {"\"'\\\n", R"("\"'\\\n")"},
        {"\xE4\xB8\xAD\xE2\x80\xA7", "\"\xE4\xB8\xAD\xE2\x80\xA7\""},  // U+2027 stays as it is
        {"", R"("")"},
        {"bad \xE2\x80", "\"bad \xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string_literal(c.utf8), c.literal);
        EXPECT_EQ(to_json_compact_script_safe(Json(c.utf8)), c.literal);
    }

    // Escaping reaches keys as well as strings and leaves numbers alone; reading the safe text
    // gives back an equal value.
    const Json value = parsed(R"({"<k>":["</script>","\u2028"],"n":1.5})");
    const std::string safe = to_json_compact_script_safe(value);
    EXPECT_EQ(safe, R"({"\u003ck>":["\u003c/script>","\u2028"],"n":1.5})");
    EXPECT_EQ(parsed(safe), value);
}

TEST(JsonWrite, SortedKeysGoInByteOrderAtEveryDepth) {
    // Byte order: upper case before lower case, and UTF-8 after ASCII.
    const Json value = parsed(R"({"b":[{"z":1,"a":2}],"中":null,"B":{"y":true,"x":{"d":0,"c":0}},"a":"v"})");
    // Every object is sorted, including one inside an array, while the array's own element order
    // is kept.
    EXPECT_EQ(to_json_compact(with_keys_sorted(value)),
              R"({"B":{"x":{"c":0,"d":0},"y":true},"a":"v","b":[{"a":2,"z":1}],"中":null})");
    EXPECT_EQ(to_json_compact(with_keys_sorted(parsed("[3,\"x\",null]"))), "[3,\"x\",null]");
}

}  // namespace
}  // namespace wrenholm
