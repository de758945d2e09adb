#include "base/url_host.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/url_text.h"

namespace wrenholm::url_host {

using namespace url_text;

namespace {

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string serialise_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            out += (i == 0) ? "::" : ":";
            i += best - 1;
            continue;
        }
        const std::uint16_t piece = address[static_cast<std::size_t>(i)];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (piece >> shift) & 0xF;
            if (digit == 0 && !started && shift != 0) continue;
            started = true;
            out += kHex[digit];
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

Result<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto c = [&]() -> int { return p < in.size() ? static_cast<unsigned char>(in[p]) : kEof; };
    const auto invalid = [] { return fail("invalid IPv6 address"); };

    if (c() == ':') {
        if (p + 1 >= in.size() || in[p + 1] != ':') return invalid();
        p += 2;
        compress = ++piece_index;
    }
    while (c() != kEof) {
        if (piece_index == 8) return invalid();
        if (c() == ':') {
            if (compress) return invalid();
            ++p;
            compress = ++piece_index;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 16 + hex_value(c());
            ++p;
            ++length;
        }
        if (c() == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return invalid();
            p -= static_cast<std::size_t>(length);
            if (piece_index > 6) return invalid();
            int numbers_seen = 0;
            while (c() != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) ++p;
                    else return invalid();
                }
                if (!is_ascii_digit(c())) return invalid();
                while (is_ascii_digit(c())) {
                    const int number = c() - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return invalid();
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return invalid();
                    ++p;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return invalid();
            break;
        }
        if (c() == ':') {
            ++p;
            if (c() == kEof) return invalid();
        } else if (c() != kEof) {
            return invalid();
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return invalid();
    }
    return serialise_ipv6(address);
}

// One part of an IPv4 address: decimal, octal with a leading "0", or hexadecimal after "0x".
// Values past 2^32 saturate; they fail later all the same.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty()) return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : in) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(ch)) digit = hex_value(ch);
        else if (radix == 10 && is_ascii_digit(ch)) digit = ch - '0';
        else if (radix == 8 && ch >= '0' && ch <= '7') digit = ch - '0';
        if (digit < 0) return std::nullopt;
        if (value <= (std::uint64_t{1} << 40)) {
            value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        }
    }
    return value;
}

std::vector<std::string_view> split_on_dots(std::string_view in) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = in.find('.', start);
        parts.push_back(in.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// A domain whose last label is a number is read as an IPv4 address, so "0x7f.1" is 127.0.0.1
// rather than a name.
bool ends_in_a_number(std::string_view in) {
    auto parts = split_on_dots(in);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view in) {
    auto parts = split_on_dots(in);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return fail("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return serialise_ipv4(static_cast<std::uint32_t>(address));
}

Result<std::string> parse_opaque_host(std::string_view in) {
    for (char ch : in) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) {
            return fail("invalid host character");
        }
    }
    std::string out;
    append_encoded(out, in, EncodeSet::c0_control);
    return out;
}

// Domain to ASCII for the inputs we accept: an ASCII domain with no Punycode label, for which the
// IDNA mapping is plain lower-casing. Everything else would need the Unicode IDNA tables.
Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    out.reserve(domain.size());
    for (char ch : domain) {
        if (static_cast<unsigned char>(ch) > 0x7F) {
            return fail("international domain names are not supported");
        }
        out += ascii_lower(ch);
    }
    for (auto label : split_on_dots(out)) {
        if (label.starts_with("xn--")) return fail("international domain names are not supported");
    }
    for (char ch : out) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
            return fail("invalid domain character");
        }
    }
    return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view in, bool is_opaque) {
    if (in.starts_with('[')) {
        if (!in.ends_with(']')) return fail("invalid IPv6 address");
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(in);
    auto ascii = WRENHOLM_TRY_TAKE(domain_to_ascii(url_text::percent_decode(in)));
    if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

}  // namespace wrenholm::url_host
