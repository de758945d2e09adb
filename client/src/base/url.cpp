/*
 * Implements Url parsing and the pathname, search and hash setters with one state machine,
 * UrlParser, which walks the input one byte at a time. run cleans the input, then parse feeds each
 * byte, and finally the end marker kEof, to step. step writes straight into the Url's private
 * fields. It gathers a scheme, userinfo, host, port or path segment in buffer_ until a delimiter
 * decides where that text belongs. States often move the pointer back one so the next state
 * rereads the same byte. The setters reuse the machine by starting it at a given state on an
 * existing Url and then serialising it.
 */
#include "base/url.h"

#include <array>
#include <cstddef>
#include <utility>

#include "base/url_host.h"
#include "base/url_path.h"
#include "base/url_text.h"

namespace wrenholm {

using namespace url_text;
using namespace url_path;
using url_host::parse_host;

// ---- The state machine ------------------------------------------------------------------------

class UrlParser {
public:
    // One state per stage of the URL Standard's basic URL parser; each case in step handles one
    // state.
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
        // An empty value removes the part entirely, so its "?" or "#" also leaves href. Trailing
        // spaces of an opaque path, which that part may have hidden, are then stripped.
        if (value.empty()) {
            (url.*part).reset();
            url.strip_trailing_spaces_from_opaque_path();
        } else {
            // A single leading "?" or "#" marks the part and is not content: set_search("?a=1")
            // and set_search("a=1") both give the query "a=1".
            if (value.front() == lead) value.remove_prefix(1);
            // The part is set to an empty string first because the query and fragment states
            // append to the existing string through *query_ and *fragment_.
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
        // With a state override (the setters), nothing is trimmed, so a value's own leading or
        // trailing spaces reach the state.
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

    // special() reads whatever scheme url_ holds at the moment of the call, so its answer changes
    // once the scheme or relative state sets the scheme.
    bool special() const { return is_special_scheme(url_.scheme_); }
    // pointer_ is -1 just after a state asks to reread from the start; remaining then gives the
    // whole input. Past the end, both helpers give an empty view.
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? input_.substr(next) : std::string_view();
    }
    std::string_view from_pointer() const {
        const auto at = static_cast<std::size_t>(pointer_);
        return at < input_.size() ? input_.substr(at) : std::string_view();
    }

    // Drops the last path segment. A file URL whose only segment is a normalised drive letter such
    // as "C:" keeps it, so ".." cannot climb above the drive. An empty path stays empty.
    void shorten_path() {
        auto& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
            return;
        }
        if (!path.empty()) path.pop_back();
    }

    Result<void> parse() {
        while (true) {
            // Bytes are widened through unsigned char, so bytes above 0x7F read as 128 to 255
            // rather than as negative values. Past the end, c is kEof.
            const int c = static_cast<std::size_t>(pointer_) < input_.size()
                              ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                              : kEof;
            WRENHOLM_TRY(step(c));
            // At pointer == size the loop stops once step returns. If that step moved the pointer
            // back, the pointer is below size, so the loop goes on and the next state also sees
            // kEof; the host and port states rely on this to pass the end on.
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
                // --pointer_ followed by the loop's ++ makes the next state read this same byte
                // again; this is how a state passes a byte on without using it.
                --pointer_;
            }
            return {};

        case State::scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer_ += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                // The gathered lower-case scheme is moved out, leaving buffer_ empty for the next
                // part.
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
                    // Anything else after a non-special scheme, as in "mailto:a@b", is kept as one
                    // opaque string rather than as segments.
                    url_.has_opaque_path_ = true;
                    url_.opaque_path_.clear();
                    state_ = State::opaque_path;
                }
            } else {
                // Not a scheme after all: read the input again as a relative reference.
                buffer_.clear();
                state_ = State::no_scheme;
                // Setting -1 makes the loop's increment restart at index 0, so the whole input,
                // including the scheme-like prefix, is reread as a relative reference.
                pointer_ = -1;
            }
            return {};

        case State::no_scheme:
            if (!base_) return fail("relative URL without a base");
            // A base with an opaque path accepts only a fragment: "#x" against "mailto:a" copies
            // everything from the base except the fragment.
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
            // Two slashes after a scheme that matches the base start a new authority; anything
            // else is relative to the base, so "http:b" against an http base resolves like "b".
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
            // From here the reference takes the base's scheme. A leading slash keeps only the
            // scheme; anything else also inherits the base's authority, path and query.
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
                // An empty reference keeps the base's query. "?q" replaces the query, and "#f"
                // keeps it and sets the fragment. A path reference drops both the query and the
                // base's last segment, so "c" against "/a/b" gives "/a/c".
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
            // The next state is the same either way. Two slashes are skipped when present;
            // otherwise this byte is reread, so "http:h" reads the host "h".
            state_ = State::special_authority_ignore_slashes;
            if (c == '/' && remaining().starts_with('/')) {
                ++pointer_;
            } else {
                --pointer_;
            }
            return {};

        case State::special_authority_ignore_slashes:
            // Any run of slashes and backslashes before the authority is skipped.
            if (c != '/' && c != '\\') {
                state_ = State::authority;
                --pointer_;
            }
            return {};

        case State::authority:
            // Each "@" turns the gathered text into userinfo. A later "@" shows the earlier one
            // belonged to the userinfo, so "%40" goes in front of the text gathered since it:
            // "a@b@h" gives the username "a%40b". The first ":" ever seen splits the username from
            // the password.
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
                // "u@/p" has userinfo but nothing after it, so it fails.
                if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
                // The authority state only finds where the host ends. The pointer steps back over
                // the host text and the delimiter so the host state reads them again. For "u@h/p"
                // at "/", buffer_ is "h", and the pointer moves back 2, so "h" is read next.
                pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::host;
            } else {
                buffer_ += static_cast<char>(c);
            }
            return {};

        case State::host:
            // A colon inside brackets belongs to an IPv6 address; only a colon outside the
            // brackets starts the port.
            if (c == ':' && !inside_brackets_) {
                if (buffer_.empty()) return fail("empty host");
                auto host = WRENHOLM_TRY_TAKE(parse_host(buffer_, !special()));
                url_.host_ = std::move(host);
                buffer_.clear();
                state_ = State::port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash()) {
                // The delimiter is reread by path_start. Only special URLs reject an empty host
                // here.
                --pointer_;
                if (special() && buffer_.empty()) return fail("empty host");
                auto host = WRENHOLM_TRY_TAKE(parse_host(buffer_, !special()));
                url_.host_ = std::move(host);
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
                // Any other byte, such as the letter in "h:8a", ends the parse with a failure.
                return fail("invalid port number");
            }
            return {};

        case State::file:
            url_.scheme_ = "file";
            // A file URL starts with an empty host, not an absent one.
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
                    auto host = WRENHOLM_TRY_TAKE(parse_host(buffer_, false));
                    if (host == "localhost") host.clear();
                    url_.host_ = std::move(host);
                    buffer_.clear();
                    state_ = State::path_start;
                }
            } else {
                buffer_ += static_cast<char>(c);
            }
            return {};

        case State::path_start:
            // For a special URL, a leading slash or backslash is used up here, so the path state
            // starts at the first segment; any other byte is reread.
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
            // A segment ends at a slash, at the end of input, and, unless a setter is running, at
            // "?" or "#".
            if (c == kEof || c == '/' || special_backslash() || (!override_ && (c == '?' || c == '#'))) {
                const bool slash = c == '/' || special_backslash();
                // ".." removes the previous segment and "." adds nothing. If no slash follows, an
                // empty segment is added so the path still ends with "/": "/a/b/.." gives "/a/".
                if (is_double_dot_segment(buffer_)) {
                    shorten_path();
                    if (!slash) url_.path_.emplace_back();
                } else if (is_single_dot_segment(buffer_)) {
                    if (!slash) url_.path_.emplace_back();
                } else {
                    // A drive letter as the first segment of a file path is normalised to use ":",
                    // so "C|" becomes "C:".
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
                // An opaque path is encoded only against C0 controls, so spaces stay literal; this
                // is how trailing spaces survive parsing.
                append_encoded(url_.opaque_path_, static_cast<unsigned char>(c), EncodeSet::c0_control);
            }
            return {};

        case State::query:
            // The query is gathered raw and encoded in one pass when it ends, with a different
            // encode set for special URLs. Under an override, "#" is part of the query.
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
                // The fragment lasts to the end of input, so a later "#" is part of the fragment
                // too.
                append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
            }
            return {};
        }
        return {};
    }

    // A view into run's cleaned copy of the input, valid only while parse runs.
    std::string_view input_;
    Url& url_;
    const Url* base_;
    // Set when a setter starts the machine part-way through. Several states then stop at different
    // delimiters or skip steps.
    std::optional<State> override_;
    State state_;
    // Signed because states step back before index 0 (to -1) to reread from the start.
    std::ptrdiff_t pointer_ = 0;
    std::string buffer_;
    // Authority flags: whether an "@" has gone by, and whether a ":" has already split the
    // username from the password; inside_brackets_ tracks IPv6 brackets in the host.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

// ---- Url ------------------------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input, const Url* base) {
    // The Url starts empty and is filled in place; href_ is only set by serialise.
    Url url;
    WRENHOLM_TRY(UrlParser::run(input, url, base, std::nullopt));
    url.serialise();
    return url;
}

void Url::set_pathname(std::string_view value) {
    if (has_opaque_path_) return;
    // The path is rebuilt from `value` starting at path_start, so the override rules there apply
    // and "?" and "#" become path bytes.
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
