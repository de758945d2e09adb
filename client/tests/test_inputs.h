#pragma once

// Small makers of inputs that many suites share.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

namespace wrenholm {

// The document the text holds; the test fails (and gets null) when the text is no valid JSON.
inline Json parsed(std::string_view text) {
    auto value = parse_json_strict(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Json();
}

// `unit` written `times` times over.
inline std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// The text with its ASCII letters in upper case.
inline std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace wrenholm
