#pragma once

// Shell-style glob patterns for window labels: "*" matches any run of characters, "?" one
// character, "[abc]", "[a-z]" and "[!abc]" (or "[^abc]") one character of a class. Every other
// character matches itself. Labels are compared byte by byte; the client's labels are ASCII.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenholm {

class LabelPattern {
public:
    // Fails on a "[" whose class is never closed.
    [[nodiscard]] static Result<LabelPattern> compile(std::string_view source);

    [[nodiscard]] bool matches(std::string_view label) const;
    [[nodiscard]] const std::string& source() const { return source_; }

private:
    struct Range {
        unsigned char first;
        unsigned char last;
    };
    struct Token {
        enum class Kind { literal, any_char, any_run, char_class } kind;
        unsigned char literal = 0;
        bool negated = false;
        std::vector<Range> ranges{};

        [[nodiscard]] bool accepts(unsigned char c) const;
    };

    LabelPattern(std::string source, std::vector<Token> tokens) : source_(std::move(source)), tokens_(std::move(tokens)) {}

    std::string source_;
    std::vector<Token> tokens_;
};

[[nodiscard]] inline Result<LabelPattern> compile_glob(std::string_view source) { return LabelPattern::compile(source); }

}  // namespace wrenholm
