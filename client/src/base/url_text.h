#pragma once

// The text pieces the URL parser and its host and path parts share: ASCII classes, special schemes,
// percent-encoding and the repair of invalid UTF-8. Internal to the URL modules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrenholm::url_text {

// What the parser reads past the end of its input.
inline constexpr int kEof = -1;

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex_digit(int c);
int hex_value(int c);
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool iequals(std::string_view a, std::string_view b);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char c, EncodeSet set);
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_encoded(std::string& out, std::string_view text, EncodeSet set);
std::string percent_decode(std::string_view in);
std::string valid_utf8(std::string_view in);

}  // namespace wrenholm::url_text
