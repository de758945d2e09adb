/*
 * Tests parse_json_strict, which reads exactly one JSON value from a text and returns a Json or an
 * error naming the fault with its line and column. The cases cover number kinds, member order,
 * string decoding, and the refusals a strict reader makes beyond the grammar: byte-order marks,
 * trailing bytes, duplicate keys, ill-formed UTF-8 and nesting past a limit. They also cover the
 * overload that takes a JsonShape and reads only the members it names, and the typed readers that
 * take fields out of a parsed object.
 */
#include "base/json.h"
#include "base/json_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenholm {
namespace {

using namespace std::string_literals;

// Builds depth opening brackets and then depth closing ones, so nested_arrays(3) is "[[[]]]",
// arrays nested three levels deep.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonRead, AcceptsOneValueAmidWhiteSpace) {
    // Each text holds exactly one value; space, tab, CR and LF may surround it.
    for (const std::string text : {"{\"a\":[1,{\"b\":null}]}", " \t\r\n{}\n", "[]", "\"x\"", "true", "0"}) {
        const auto doc = parse_json_strict(text);
        EXPECT_TRUE(doc.has_value()) << text << ": " << (doc ? "" : doc.error().message);
    }
}

TEST(JsonRead, KeepsNumberKinds) {
    struct Case {
        const char* text;
        Json::value_t kind;
    };
    // An integer keeps an integer kind even when it is negative zero, and a number written with a
    // fraction or exponent is a float even when its value is whole, as with 1.0 and 1e3.
    const Case cases[] = {
        {"0", Json::value_t::number_unsigned},
        {"18446744073709551615", Json::value_t::number_unsigned},
        {"-1", Json::value_t::number_integer},
        {"-0", Json::value_t::number_integer},
        {"-9223372036854775808", Json::value_t::number_integer},
        {"1.0", Json::value_t::number_float},
        {"10.0", Json::value_t::number_float},
        {"1e3", Json::value_t::number_float},
        {"1E+3", Json::value_t::number_float},
        {"-2.5e-3", Json::value_t::number_float},
        // Beyond 64 bits an integer becomes a float, so integer readers refuse it.
        {"18446744073709551616", Json::value_t::number_float},
        {"-9223372036854775809", Json::value_t::number_float},
    };
    for (const auto& c : cases) {
        const auto doc = parse_json_strict(c.text);
        ASSERT_TRUE(doc.has_value()) << c.text;
        EXPECT_EQ(doc->type(), c.kind) << c.text;
    }
    // The limits of both integer kinds read back exactly, with no rounding through double.
    EXPECT_EQ(parse_json_strict("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(parse_json_strict("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ(parse_json_strict("1e3")->get<double>(), 1000.0);
}

TEST(JsonRead, KeepsMemberOrderAndDecodesStrings) {
    // Keys come in the order b, a, c, not sorted; the string mixes a plain escape, a surrogate
    // pair that must join into one four-byte UTF-8 sequence, a newline escape and an escaped
    // slash.
    const auto doc = parse_json_strict(R"({"b":1,"a":2,"c":"\u00e9\ud83d\ude00\n\/"})");
    ASSERT_TRUE(doc.has_value());
    std::string keys;
    // items() visits members in the order the text gave them, so the joined keys spell "bac".
    for (const auto& [key, value] : doc->items()) keys += key;
    EXPECT_EQ(keys, "bac");
    EXPECT_EQ(doc->at("c").get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n/");
}

TEST(JsonRead, RefusesWhatIsNotOneStrictDocument) {
    struct Case {
        std::string text;
        std::string error;  // the whole text where it matters, else a part of it
    };
    const Case cases[] = {
        // Byte-order mark, at the start or after white space.
        {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1, column 1"},
        {" \xEF\xBB\xBF{}", "line 1"},
        // Anything after the value, a NUL byte included (nlohmann alone would stop reading there).
        {"{} x", "invalid literal at line 1, column 4"},
        {"{}}", "unexpected '}'; expected end of input at line 1, column 3"},
        {"{}{}", "expected end of input"},
        {"1 2", "expected end of input"},
        {"{}\0"s, "unexpected NUL byte at line 1, column 3"},
        {"[1,\n2]\0garbage"s, "unexpected NUL byte at line 2, column 3"},
        // No value at all.
        {"", "unexpected end of input"},
        {" \n ", "unexpected end of input"},
        // Not JSON's grammar.
        {"tru", "invalid literal at line 1, column 4"},
        {"01", "expected end of input"},
        {"+1", "line 1, column 1"},
        {".5", "line 1"},
        {"1.", "line 1"},
        {"NaN", "line 1"},
        {"[1,]", "line 1"},
        {"{\"a\":1,}", "line 1"},
        {"'a'", "line 1"},
        {"/**/{}", "line 1"},
        {"\"tab\there\"", "control character U+0009"},
        {"{\"a\" 1}", "line 1"},
        // Strings that are not UTF-8 or hold a lone surrogate.
        {"\"\xC3\x28\"", "ill-formed UTF-8 byte at line 1, column 3"},
        {"\"\xC0\xAF\"", "ill-formed UTF-8 byte"},
        {"\"\xED\xA0\x80\"", "ill-formed UTF-8 byte"},
        {"\"\xF4\x90\x80\x80\"", "ill-formed UTF-8 byte"},
        {"\"\xE2\x82\"", "ill-formed UTF-8 byte"},
        {"\"\\ud800\"", "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {"\"\\udc00\"", "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        // A number no double can hold.
        {"1e400", "number overflow"},
        {"[-1e400]", "number overflow"},
    };
    for (const auto& c : cases) {
        const auto doc = parse_json_strict(c.text);
        ASSERT_FALSE(doc.has_value()) << c.text;
        EXPECT_NE(doc.error().message.find(c.error), std::string::npos)
            << c.text << " gave: " << doc.error().message;
        // For each of these inputs the message must be printable ASCII, so a byte-order mark, NUL
        // or stray UTF-8 byte is named in words rather than copied into it.
        for (char ch : doc.error().message)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "unprintable byte in: " << doc.error().message;
    }
}

TEST(JsonRead, RefusesAKeyGivenTwiceInOneObject) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The column is that of the repeated key's closing quote, counted in bytes: in {"a":1,"a":2}
    // that is byte 10, and with the three-byte keys of the last case it is byte 14, though it is
    // only the 10th character. That key appears in the message as raw UTF-8.
    const Case cases[] = {
        {R"({"a":1,"a":2})", R"(duplicate key "a" at line 1, column 10)"},
        {"{\"x\":{\"a\":1,\n\"a\":2}}", R"(duplicate key "a" at line 2, column 3)"},
        // The same key once spelt with an escape is still the same key.
        {R"({"a":1,"\u0061":2})", R"(duplicate key "a" at line 1, column 15)"},
        {R"({"a":1,"b":{},"a":[]})", R"(duplicate key "a" at line 1, column 17)"},
        {"{\"\xE4\xB8\xAD\":1,\"\xE4\xB8\xAD\":2}", "duplicate key \"\xE4\xB8\xAD\" at line 1, column 14"},
    };
    for (const auto& c : cases) {
        const auto doc = parse_json_strict(c.text);
        ASSERT_FALSE(doc.has_value()) << c.text;
        EXPECT_EQ(doc.error().message, c.error) << c.text;
    }

    // Large objects take another road to the same answer.
    std::string big = "{";
    for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    EXPECT_TRUE(parse_json_strict(big + "\"k100\":0}").has_value());
    const auto twice = parse_json_strict(big + "\"k42\":0}");
    ASSERT_FALSE(twice.has_value());
    EXPECT_NE(twice.error().message.find(R"(duplicate key "k42")"), std::string::npos);

    // The same key in different objects is fine.
    EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2}])").has_value());
    EXPECT_TRUE(parse_json_strict(R"({"a":{"a":{"a":1}}})").has_value());
}

TEST(JsonRead, LimitsNesting) {
    // The default limit is 128 levels: the error points at the 129th '[', column 129.
    EXPECT_TRUE(parse_json_strict(nested_arrays(128)).has_value());
    const auto deep = parse_json_strict(nested_arrays(129));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "nesting deeper than 128 levels at line 1, column 129");

    // Objects and arrays count alike; scalars add no level.
    const JsonLimits two{.max_depth = 2};
    EXPECT_TRUE(parse_json_strict(R"({"a":[1]})", two).has_value());
    EXPECT_FALSE(parse_json_strict(R"({"a":[{}]})", two).has_value());
    EXPECT_FALSE(parse_json_strict(R"([{"a":{}}])", two).has_value());
    // A limit of 0 still lets a bare scalar through, since it opens no level, but refuses even an
    // empty array.
    EXPECT_TRUE(parse_json_strict("7", JsonLimits{.max_depth = 0}).has_value());
    EXPECT_FALSE(parse_json_strict("[]", JsonLimits{.max_depth = 0}).has_value());

    // Far beyond the limit the reader stops early instead of building the whole thing.
    EXPECT_FALSE(parse_json_strict(nested_arrays(100000)).has_value());
}

// A reader's shape: the members it names are read by the usual rules, the others are only checked
// for being JSON, however deep they nest and whatever keys they repeat.
TEST(JsonRead, LeavesOutWhatTheShapeDoesNotName) {
    // A field given an empty shape is read whole under every rule, as the name and path cases
    // below show; JsonShape::list gives each array item the element shape.
    const JsonShape entry = JsonShape::record({{"path", {}}});
    const JsonShape shape = JsonShape::record({{"name", {}}, {"entries", JsonShape::list(entry)}});
    const std::string deep = nested_arrays(100000);
    // Five hundred arrays deep and then an object with a repeated key: both the depth and the
    // duplicate would be refused if this value were read rather than only checked.
    const std::string deep_objects = R"({"x":)" + std::string(500, '[') + R"({"k":1,"k":2})" + std::string(500, ']') + "}";
    struct Case {
        std::string text;
        std::string read;  // compact form of the result, or the error
    };
    // The first four cases would each fail as whole documents, through depth or a duplicate key,
    // yet pass because the offending value sits under a member the shape does not name, "other"
    // itself repeated included.
    const std::vector<Case> cases = {
        {R"({"name":"a","other":)" + deep + "}", R"({"name":"a"})"},
        {R"({"other":{"k":1,"k":2},"name":"a"})", R"({"name":"a"})"},
        {R"({"other":1,"other":2,"name":"a"})", R"({"name":"a"})"},
        {R"({"entries":[{"path":"p","more":)" + deep_objects + R"(}]})", R"({"entries":[{"path":"p"}]})"},
        // The array form: element i has the shape of field i.
        {R"(["a",[{"path":"p","more":)" + deep + "}]]", R"(["a",[{"path":"p"}]])"},
        // What is read keeps every rule.
        {R"({"name":"a","name":"b"})", "duplicate key \"name\""},
        {R"({"name":)" + nested_arrays(129) + "}", "nesting deeper than 128 levels"},
        {R"({"entries":[{"path":{"k":1,"k":2}}]})", "duplicate key \"k\""},
        // A left-out value must still be JSON.
        {R"({"other":[1,}],"name":"a"})", "unexpected '}'"},
        {"{\"other\":\"\xFF\",\"name\":\"a\"}", "invalid string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        // Only the named members make it into the result, so success is compared in compact form
        // against the expected text.
        const auto read = parse_json_strict(c.text, shape);
        if (read) {
            EXPECT_EQ(to_json_compact(*read), c.read);
        } else {
            // A failure must contain the expected text, and that text must not look like a JSON
            // result, so a case meant to succeed cannot pass by failing with a message that
            // happens to contain it.
            EXPECT_NE(read.error().message.find(c.read), std::string::npos) << read.error().message;
            EXPECT_FALSE(c.read.starts_with("{") || c.read.starts_with("[")) << read.error().message;
        }
    }
}

TEST(JsonFields, ReadTypedMembers) {
    const auto doc = parse_json_strict(
        R"({"s":"x","u":5,"neg":-1,"f":1.0,"n":null,"b":true,"max":18446744073709551615,"big":18446744073709551616})");
    ASSERT_TRUE(doc.has_value());
    const Json& o = *doc;

    // The typed readers check the member's JSON kind: json_i64_field takes the unsigned 5 since it
    // fits, while json_u64_field refuses -1 and every float, 1.0 included.
    EXPECT_EQ(json_string_field(o, "s").value(), "x");
    EXPECT_EQ(json_u64_field(o, "u").value(), 5u);
    EXPECT_EQ(json_u64_field(o, "max").value(), UINT64_MAX);
    EXPECT_EQ(json_i64_field(o, "neg").value(), -1);
    EXPECT_EQ(json_i64_field(o, "u").value(), 5);
    EXPECT_EQ(json_bool_field(o, "b").value(), true);
    // The optional readers give nullopt for both null and an absent member, yet still refuse a
    // member of the wrong kind, as the refusal of `u` below shows.
    EXPECT_EQ(json_optional_string_field(o, "s").value(), "x");
    EXPECT_EQ(json_optional_string_field(o, "n").value(), std::nullopt);
    EXPECT_EQ(json_optional_string_field(o, "absent").value(), std::nullopt);
    EXPECT_EQ(json_optional_u64_field(o, "u").value(), 5u);
    EXPECT_EQ(json_optional_u64_field(o, "n").value(), std::nullopt);

    struct Refusal {
        Result<std::string> got;  // the call's error, or "succeeded"
        const char* error;
    };
    // Turns a result of any value type into a Result<std::string>, so refusals from readers of
    // different types fit one array; a success becomes the text "succeeded", which the assertion
    // then reports.
    auto text_of = [](const auto& result) -> Result<std::string> {
        if (result) return "succeeded";
        return fail(result.error());
    };
    // The maximum unsigned value fails json_i64_field on range, not kind, since
    // 18446744073709551615 is above the largest signed 64-bit value.
    const Refusal refusals[] = {
        {text_of(json_string_field(o, "absent")), "missing field `absent`"},
        {text_of(json_string_field(o, "n")), "field `n`: expected a string, found null"},
        {text_of(json_string_field(o, "u")), "field `u`: expected a string, found an unsigned integer"},
        {text_of(json_u64_field(o, "f")), "field `f`: expected an unsigned integer, found a float"},
        {text_of(json_u64_field(o, "neg")), "field `neg`: expected an unsigned integer, found a signed integer"},
        {text_of(json_u64_field(o, "big")), "field `big`: expected an unsigned integer, found a float"},
        {text_of(json_u64_field(o, "s")), "field `s`: expected an unsigned integer, found a string"},
        {text_of(json_i64_field(o, "max")),
         "field `max`: integer 18446744073709551615 is out of the signed 64-bit range"},
        {text_of(json_bool_field(o, "n")), "field `n`: expected a boolean, found null"},
        {text_of(json_optional_string_field(o, "u")), "field `u`: expected a string, found an unsigned integer"},
        {text_of(json_string_field(Json::array(), "s")), "expected an object, found an array"},
    };
    for (const auto& r : refusals) {
        ASSERT_FALSE(r.got.has_value()) << r.error;
        EXPECT_EQ(r.got.error().message, r.error);
    }
}

}  // namespace
}  // namespace wrenholm
