#include "context/label_pattern.h"

#include <algorithm>

namespace wrenholm {

bool LabelPattern::Token::accepts(unsigned char c) const {
    switch (kind) {
        case Kind::literal:
            return c == literal;
        case Kind::any_char:
        case Kind::any_run:
            return true;
        case Kind::char_class: {
            bool inside = std::ranges::any_of(ranges, [c](const Range& r) { return r.first <= c && c <= r.last; });
            return inside != negated;
        }
    }
    return false;
}

Result<LabelPattern> LabelPattern::compile(std::string_view source) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto c = static_cast<unsigned char>(source[i]);
        if (c == '*') {
            // A run of stars matches what one star matches.
            if (tokens.empty() || tokens.back().kind != Token::Kind::any_run) tokens.push_back({Token::Kind::any_run});
        } else if (c == '?') {
            tokens.push_back({Token::Kind::any_char});
        } else if (c == '[') {
            Token token{Token::Kind::char_class};
            std::size_t j = i + 1;
            if (j < source.size() && (source[j] == '!' || source[j] == '^')) {
                token.negated = true;
                ++j;
            }
            // As in the shell, a "]" first in the class is a member, not the end.
            bool first = true;
            for (; j < source.size() && (first || source[j] != ']'); ++j, first = false) {
                auto low = static_cast<unsigned char>(source[j]);
                auto high = low;
                if (j + 2 < source.size() && source[j + 1] == '-' && source[j + 2] != ']') {
                    high = static_cast<unsigned char>(source[j + 2]);
                    j += 2;
                }
                if (high < low) return fail("invalid range in window pattern \"" + std::string(source) + "\"");
                token.ranges.push_back({low, high});
            }
            if (j >= source.size()) return fail("unclosed character class in window pattern \"" + std::string(source) + "\"");
            tokens.push_back(std::move(token));
            i = j;
        } else {
            tokens.push_back({Token::Kind::literal, c});
        }
    }
    return LabelPattern(std::string(source), std::move(tokens));
}

bool LabelPattern::matches(std::string_view label) const {
    // Greedy matching with one backtrack point: on a mismatch, the latest "*" takes one more
    // character. Without path separators this finds a match whenever one exists.
    std::size_t t = 0;
    std::size_t s = 0;
    std::size_t star_token = tokens_.size();
    std::size_t star_text = 0;
    while (s < label.size()) {
        const auto c = static_cast<unsigned char>(label[s]);
        if (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) {
            star_token = t++;
            star_text = s;
        } else if (t < tokens_.size() && tokens_[t].accepts(c)) {
            ++t;
            ++s;
        } else if (star_token != tokens_.size()) {
            t = star_token + 1;
            s = ++star_text;
        } else {
            return false;
        }
    }
    while (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) ++t;
    return t == tokens_.size();
}

}  // namespace wrenholm
