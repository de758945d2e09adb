#include "base/url.h"

#include <array>
#include <cstddef>
#include <utility>

namespace wrenholm {
namespace {

constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
    if (is_ascii_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// ---- Percent-encoding -------------------------------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
    case EncodeSet::c0_control:
        return false;
    case EncodeSet::fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
        return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
        return in_encode_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
        return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
               c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// Input is already valid UTF-8, so encoding byte by byte gives the same text as encoding each code
// point's UTF-8 bytes: every byte of a non-ASCII code point is above U+007E and in every set.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_encode_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex_digit(in[i + 1]) &&
            is_ascii_hex_digit(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Replaces each invalid UTF-8 sequence by U+FFFD the way the Encoding Standard's decoder does, so
// that the parser only ever sees scalar values.
std::string valid_utf8(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        int needed = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (b <= 0x7F) {
            out += in[i++];
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            needed = 2;
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            needed = 3;
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int seen = 0;
        while (seen < needed && j < in.size()) {
            const auto next = static_cast<unsigned char>(in[j]);
            if (next < lower || next > upper) break;
            lower = 0x80;
            upper = 0xBF;
            ++seen;
            ++j;
        }
        if (seen == needed) {
            out.append(in.substr(i, j - i));
        } else {
            out += kReplacement;  // the byte that broke the sequence is read afresh
        }
        i = j;
    }
    return out;
}

// ---- Hosts ----------------------------------------------------------------------------------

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

// Returns the serialised host.
Result<std::string> parse_host(std::string_view in, bool is_opaque) {
    if (in.starts_with('[')) {
        if (!in.ends_with(']')) return fail("invalid IPv6 address");
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(in);
    auto ascii = domain_to_ascii(percent_decode(in));
    if (!ascii) return ascii;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- Path helpers ---------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    return s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

}  // namespace

// ---- The state machine ------------------------------------------------------------------------

class UrlParser {
public:
    enum class State {
        scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority,
        relative, relative_slash, special_authority_slashes, special_authority_ignore_slashes,
        authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query,
        fragment,
    };

    // The search and hash setters: they differ only in the part they replace, its leading character
    // and the state that reads it.
    static void set_tail_part(Url& url, std::optional<std::string> Url::*part, std::string_view value, char lead,
                              State state) {
        if (value.empty()) {
            (url.*part).reset();
            url.strip_trailing_spaces_from_opaque_path();
        } else {
            if (value.front() == lead) value.remove_prefix(1);
            url.*part = std::string();
            (void)run(value, url, nullptr, state);
        }
        url.serialise();
    }

    // Runs the basic URL parser over `raw` into `url`. With a state override it continues an
    // already parsed URL from that state, as the setters do.
    static Result<void> run(std::string_view raw, Url& url, const Url* base,
                            std::optional<State> state_override) {
        const std::string valid = valid_utf8(raw);
        std::string_view trimmed = valid;
        if (!state_override) {
            // Leading and trailing C0 controls and spaces, as pasted or typed around a URL.
            const auto c0_or_space = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
            while (!trimmed.empty() && c0_or_space(trimmed.front())) trimmed.remove_prefix(1);
            while (!trimmed.empty() && c0_or_space(trimmed.back())) trimmed.remove_suffix(1);
        }
        std::string input;
        input.reserve(trimmed.size());
        for (char ch : trimmed) {
            if (ch != '\t' && ch != '\n' && ch != '\r') input += ch;
        }
        UrlParser parser(input, url, base, state_override);
        return parser.parse();
    }

private:
    UrlParser(std::string_view input, Url& url, const Url* base, std::optional<State> state_override)
        : input_(input), url_(url), base_(base), override_(state_override),
          state_(state_override.value_or(State::scheme_start)) {}

    bool special() const { return is_special_scheme(url_.scheme_); }
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? input_.substr(next) : std::string_view();
    }
    std::string_view from_pointer() const {
        const auto at = static_cast<std::size_t>(pointer_);
        return at < input_.size() ? input_.substr(at) : std::string_view();
    }

    void shorten_path() {
        auto& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
            return;
        }
        if (!path.empty()) path.pop_back();
    }

    Result<void> parse() {
        while (true) {
            const int c = static_cast<std::size_t>(pointer_) < input_.size()
                              ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                              : kEof;
            auto step_result = step(c);
            if (!step_result) return step_result;
            if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return {};
            ++pointer_;
        }
    }

    Result<void> step(int c) {
        // Read again wherever it is used: the relative state sets the scheme first.
        const auto special_backslash = [&] { return special() && c == '\\'; };
        switch (state_) {
        case State::scheme_start:
            if (is_ascii_alpha(c)) {
                buffer_ += ascii_lower(static_cast<char>(c));
                state_ = State::scheme;
            } else {
                state_ = State::no_scheme;
                --pointer_;
            }
            return {};

        case State::scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer_ += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                url_.scheme_ = std::exchange(buffer_, {});
                if (url_.scheme_ == "file") {
                    state_ = State::file;
                } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
                    state_ = State::special_relative_or_authority;
                } else if (special()) {
                    state_ = State::special_authority_slashes;
                } else if (remaining().starts_with('/')) {
                    state_ = State::path_or_authority;
                    ++pointer_;
                } else {
                    url_.has_opaque_path_ = true;
                    url_.opaque_path_.clear();
                    state_ = State::opaque_path;
                }
            } else {
                // Not a scheme after all: read the input again as a relative reference.
                buffer_.clear();
                state_ = State::no_scheme;
                pointer_ = -1;
            }
            return {};

        case State::no_scheme:
            if (!base_) return fail("relative URL without a base");
            if (base_->has_opaque_path_) {
                if (c != '#') return fail("relative URL with an opaque-path base");
                url_.scheme_ = base_->scheme_;
                url_.has_opaque_path_ = true;
                url_.opaque_path_ = base_->opaque_path_;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (base_->scheme_ != "file") {
                state_ = State::relative;
                --pointer_;
            } else {
                state_ = State::file;
                --pointer_;
            }
            return {};

        case State::special_relative_or_authority:
            if (c == '/' && remaining().starts_with('/')) {
                state_ = State::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                state_ = State::relative;
                --pointer_;
            }
            return {};

        case State::path_or_authority:
            if (c == '/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --pointer_;
            }
            return {};

        case State::relative:
            url_.scheme_ = base_->scheme_;
            if (c == '/' || special_backslash()) {
                state_ = State::relative_slash;
            } else {
                url_.username_ = base_->username_;
                url_.password_ = base_->password_;
                url_.host_ = base_->host_;
                url_.port_ = base_->port_;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    shorten_path();
                    state_ = State::path;
                    --pointer_;
                }
            }
            return {};

        case State::relative_slash:
            if (special() && (c == '/' || c == '\\')) {
                state_ = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state_ = State::authority;
            } else {
                url_.username_ = base_->username_;
                url_.password_ = base_->password_;
                url_.host_ = base_->host_;
                url_.port_ = base_->port_;
                state_ = State::path;
                --pointer_;
            }
            return {};

        case State::special_authority_slashes:
            state_ = State::special_authority_ignore_slashes;
            if (c == '/' && remaining().starts_with('/')) {
                ++pointer_;
            } else {
                --pointer_;
            }
            return {};

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state_ = State::authority;
                --pointer_;
            }
            return {};

        case State::authority:
            if (c == '@') {
                if (at_sign_seen_) buffer_.insert(0, "%40");
                at_sign_seen_ = true;
                for (char ch : buffer_) {
                    if (ch == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                   static_cast<unsigned char>(ch), EncodeSet::userinfo);
                }
                buffer_.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash()) {
                if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
                pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::host;
            } else {
                buffer_ += static_cast<char>(c);
            }
            return {};

        case State::host:
            if (c == ':' && !inside_brackets_) {
                if (buffer_.empty()) return fail("empty host");
                auto host = parse_host(buffer_, !special());
                if (!host) return fail(host.error());
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash()) {
                --pointer_;
                if (special() && buffer_.empty()) return fail("empty host");
                auto host = parse_host(buffer_, !special());
                if (!host) return fail(host.error());
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::path_start;
            } else {
                if (c == '[') inside_brackets_ = true;
                if (c == ']') inside_brackets_ = false;
                buffer_ += static_cast<char>(c);
            }
            return {};

        case State::port:
            if (is_ascii_digit(c)) {
                buffer_ += static_cast<char>(c);
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash()) {
                if (!buffer_.empty()) {
                    std::uint32_t port = 0;
                    for (char digit : buffer_) {
                        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                        if (port > 65535) return fail("invalid port number");
                    }
                    if (default_port(url_.scheme_) == port) {
                        url_.port_.reset();
                    } else {
                        url_.port_ = static_cast<std::uint16_t>(port);
                    }
                    buffer_.clear();
                }
                state_ = State::path_start;
                --pointer_;
            } else {
                return fail("invalid port number");
            }
            return {};

        case State::file:
            url_.scheme_ = "file";
            url_.host_ = std::string();
            if (c == '/' || c == '\\') {
                state_ = State::file_slash;
            } else if (base_ && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    if (!starts_with_windows_drive_letter(from_pointer())) {
                        shorten_path();
                    } else {
                        url_.path_.clear();
                    }
                    state_ = State::path;
                    --pointer_;
                }
            } else {
                state_ = State::path;
                --pointer_;
            }
            return {};

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state_ = State::file_host;
            } else {
                if (base_ && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                        is_normalized_windows_drive_letter(base_->path_[0])) {
                        url_.path_.push_back(base_->path_[0]);
                    }
                }
                state_ = State::path;
                --pointer_;
            }
            return {};

        case State::file_host:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer_;
                if (!override_ && is_windows_drive_letter(buffer_)) {
                    // "file://C:/x": the drive letter is the first path segment, not a host; the
                    // buffer is kept for the path state.
                    state_ = State::path;
                } else if (buffer_.empty()) {
                    url_.host_ = std::string();
                    state_ = State::path_start;
                } else {
                    auto host = parse_host(buffer_, false);
                    if (!host) return fail(host.error());
                    if (*host == "localhost") host->clear();
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::path_start;
                }
            } else {
                buffer_ += static_cast<char>(c);
            }
            return {};

        case State::path_start:
            if (special()) {
                state_ = State::path;
                if (c != '/' && c != '\\') --pointer_;
            } else if (!override_ && c == '?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (!override_ && c == '#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (c != kEof) {
                state_ = State::path;
                if (c != '/') --pointer_;
            } else if (override_ && !url_.host_) {
                url_.path_.emplace_back();
            }
            return {};

        case State::path:
            if (c == kEof || c == '/' || special_backslash() || (!override_ && (c == '?' || c == '#'))) {
                const bool slash = c == '/' || special_backslash();
                if (is_double_dot_segment(buffer_)) {
                    shorten_path();
                    if (!slash) url_.path_.emplace_back();
                } else if (is_single_dot_segment(buffer_)) {
                    if (!slash) url_.path_.emplace_back();
                } else {
                    if (url_.scheme_ == "file" && url_.path_.empty() &&
                        is_windows_drive_letter(buffer_)) {
                        buffer_[1] = ':';
                    }
                    url_.path_.push_back(buffer_);
                }
                buffer_.clear();
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                }
            } else {
                append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
            }
            return {};

        case State::opaque_path:
            if (c == '?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (c != kEof) {
                append_encoded(url_.opaque_path_, static_cast<unsigned char>(c), EncodeSet::c0_control);
            }
            return {};

        case State::query:
            if ((!override_ && c == '#') || c == kEof) {
                append_encoded(*url_.query_, buffer_,
                               special() ? EncodeSet::special_query : EncodeSet::query);
                buffer_.clear();
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                }
            } else {
                buffer_ += static_cast<char>(c);
            }
            return {};

        case State::fragment:
            if (c != kEof) {
                append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
            }
            return {};
        }
        return {};
    }

    std::string_view input_;
    Url& url_;
    const Url* base_;
    std::optional<State> override_;
    State state_;
    std::ptrdiff_t pointer_ = 0;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

// ---- Url ------------------------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input, const Url* base) {
    Url url;
    auto parsed = UrlParser::run(input, url, base, std::nullopt);
    if (!parsed) return fail(parsed.error());
    url.serialise();
    return url;
}

void Url::serialise() {
    href_ = scheme_;
    href_ += ':';
    if (host_) {
        href_ += "//";
        if (!username_.empty() || !password_.empty()) {
            href_ += username_;
            if (!password_.empty()) {
                href_ += ':';
                href_ += password_;
            }
            href_ += '@';
        }
        href_ += *host_;
        if (port_) {
            href_ += ':';
            href_ += std::to_string(*port_);
        }
    } else if (!has_opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        // Keeps "web+x:/.//p" from reading back as a URL with host "p".
        href_ += "/.";
    }
    href_ += pathname();
    if (query_) {
        href_ += '?';
        href_ += *query_;
    }
    if (fragment_) {
        href_ += '#';
        href_ += *fragment_;
    }
}

std::string Url::pathname() const {
    if (has_opaque_path_) return opaque_path_;
    std::string out;
    for (const auto& segment : path_) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string_view Url::search() const {
    if (!query_ || query_->empty()) return {};
    const std::size_t tail = fragment_ ? fragment_->size() + 1 : 0;
    return std::string_view(href_).substr(href_.size() - tail - query_->size() - 1,
                                          query_->size() + 1);
}

std::string_view Url::hash() const {
    if (!fragment_ || fragment_->empty()) return {};
    return std::string_view(href_).substr(href_.size() - fragment_->size() - 1);
}

std::optional<std::string_view> Url::query() const {
    if (!query_) return std::nullopt;
    return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
    if (!fragment_) return std::nullopt;
    return std::string_view(*fragment_);
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        const auto inner = Url::parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp") {
        std::string out = scheme_ + "://" + host_.value_or("");
        if (port_) out += ":" + std::to_string(*port_);
        return out;
    }
    return "null";
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

void Url::strip_trailing_spaces_from_opaque_path() {
    if (!has_opaque_path_ || fragment_ || query_) return;
    while (opaque_path_.ends_with(' ')) opaque_path_.pop_back();
}

void Url::set_pathname(std::string_view value) {
    if (has_opaque_path_) return;
    path_.clear();
    // Parsing from the path start state cannot fail.
    (void)UrlParser::run(value, *this, nullptr, UrlParser::State::path_start);
    serialise();
}

void Url::set_search(std::string_view value) {
    UrlParser::set_tail_part(*this, &Url::query_, value, '?', UrlParser::State::query);
}

void Url::set_hash(std::string_view value) {
    UrlParser::set_tail_part(*this, &Url::fragment_, value, '#', UrlParser::State::fragment);
}

}  // namespace wrenholm
