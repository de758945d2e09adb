#include "base/utf8.h"

#include <cstdint>
#include <optional>

namespace wrenholm {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Either the length of the well-formed character that starts at `at`, or, for an ill-formed
// sequence, the length of its maximal subpart (at least one byte) with `valid` false.
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence sequence_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    if (lead < 0x80) return {1, true};

    // The second byte has a narrower range after some lead bytes; this is what rules out overlong
    // forms, surrogates and values above U+10FFFF.
    std::size_t continuation_count = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_count = 1;
    } else if (lead == 0xE0) {
        continuation_count = 2;
        second_low = 0xA0;
    } else if (lead == 0xED) {
        continuation_count = 2;
        second_high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        continuation_count = 2;
    } else if (lead == 0xF0) {
        continuation_count = 3;
        second_low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuation_count = 3;
    } else if (lead == 0xF4) {
        continuation_count = 3;
        second_high = 0x8F;
    } else {
        return {1, false};
    }

    for (std::size_t k = 1; k <= continuation_count; ++k) {
        if (at + k >= bytes.size()) return {k, false};
        const auto byte = static_cast<std::uint8_t>(bytes[at + k]);
        const std::uint8_t low = k == 1 ? second_low : std::uint8_t{0x80};
        const std::uint8_t high = k == 1 ? second_high : std::uint8_t{0xBF};
        if (byte < low || byte > high) return {k, false};
    }
    return {continuation_count + 1, true};
}

std::uint32_t decode_valid(std::string_view character) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(character[i])); };
    switch (character.size()) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

std::optional<std::uint8_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        // Paths and keys are mostly ASCII: those bytes skip the sequence rules.
        if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Sequence sequence = sequence_at(bytes, at);
        if (!sequence.valid) return false;
        at += sequence.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t valid_from = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Sequence sequence = sequence_at(bytes, at);
        if (!sequence.valid) {
            text.append(bytes.substr(valid_from, at - valid_from));
            text.append(replacement_character);
            valid_from = at + sequence.length;
        }
        at += sequence.length;
    }
    text.append(bytes.substr(valid_from));
    return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_at(text, 0).length;
        if (!is_white_space(decode_valid(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(text[start])) --start;
        if (!is_white_space(decode_valid(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if (!is_continuation(c)) ++count;
    }
    return count;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size()) {
            const auto high = hex_value(text[at + 1]);
            const auto low = hex_value(text[at + 2]);
            if (high && low) {
                bytes.push_back(static_cast<char>((*high << 4) | *low));
                at += 2;
                continue;
            }
        }
        bytes.push_back(text[at]);
    }
    return bytes;
}

}  // namespace wrenholm
