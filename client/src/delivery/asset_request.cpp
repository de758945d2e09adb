#include "delivery/asset_request.h"

#include <array>
#include <utility>

#include "base/url.h"
#include "base/utf8.h"
#include "build_settings.h"

namespace wrenholm {
namespace {

constexpr std::array<std::string_view, 3> kReservedFolders{"api", "native", "updates"};
// The client's own files, which pages never get from here.
constexpr std::array<std::string_view, 3> kReservedFiles{"client-lines.js", "release-source.json",
                                                        "desktop-bootstrap.html"};

bool has_dot_segment(std::string_view path) {
    while (true) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

bool is_reserved(std::string_view decoded) {
    const std::string_view first = decoded.substr(0, decoded.find('/'));
    for (std::string_view folder : kReservedFolders) {
        if (first == folder) return true;
    }
    for (std::string_view file : kReservedFiles) {
        if (decoded == file) return true;
    }
    return decoded.size() >= 4 && (decoded.ends_with(".exe") || decoded.ends_with(".apk"));
}

constexpr bool is_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A host the parser writes back unchanged: dot-separated labels of lower-case letters, digits and
// "-", none empty, none an encoded international label, the last one starting with a letter (so
// that it is not read as an IPv4 number). Other host settings are left to the parser.
constexpr bool is_plain_domain(std::string_view host) {
    if (host.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        if (label.empty() || label.starts_with("xn--")) return false;
        for (char c : label) {
            if (!is_lower_alpha(c) && !is_digit(c) && c != '-') return false;
        }
        if (dot == std::string_view::npos) return is_lower_alpha(label.front());
        start = dot + 1;
    }
}

// Characters a path of an https URL keeps as they are: no percent-encoding, no "\" read as "/",
// no "%" that could spell a dot segment, no white space the parser strips.
constexpr bool is_plain_path_char(char c) {
    if (is_lower_alpha(c) || is_digit(c) || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
        case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

constexpr std::array<bool, 256> kPlainPathChars = [] {
    std::array<bool, 256> plain{};
    for (int c = 0; c < 256; ++c) plain[static_cast<std::size_t>(c)] = is_plain_path_char(static_cast<char>(c));
    return plain;
}();

constexpr bool kMainHostPlain = is_plain_domain(build_settings::main_host);
constexpr bool kAppHostPlain = is_plain_domain(build_settings::app_host);

// The rest of the URI after "https://" when it starts with `host` and then "/".
std::optional<std::string_view> after_host(std::string_view rest, std::string_view host, bool plain_host) {
    if (!plain_host || !rest.starts_with(host)) return std::nullopt;
    rest.remove_prefix(host.size());
    if (!rest.starts_with('/')) return std::nullopt;
    return rest;
}

// A path that names a folder is answered with the folder's "index.html".
bool names_folder(std::string_view path) { return path.empty() || path.ends_with('/'); }

// The rest of the filter, on two paths that are known to be valid, relative, free of "." and ".."
// segments and of backslash, NUL and "%".
std::optional<AssetRequestPaths> finish_paths(std::string raw, std::string decoded) {
    if (is_reserved(decoded)) return std::nullopt;
    if (names_folder(raw)) {
        raw += "index.html";
        decoded += "index.html";
    }
    return AssetRequestPaths::owning(std::move(raw), std::move(decoded));
}

// The same for a plain path, which is its own decoded form: a view of it unless "index.html" must
// be added.
std::optional<AssetRequestPaths> finish_plain_path(std::string_view path) {
    if (names_folder(path)) return finish_paths(std::string(path), std::string(path));
    if (is_reserved(path)) return std::nullopt;
    return AssetRequestPaths::viewing(path, path);
}

// The whole filter on the paths the URL parser gave.
std::optional<AssetRequestPaths> vet_paths(std::string raw, std::string decoded) {
    if (!is_valid_utf8(decoded)) return std::nullopt;
    // An escaped slash left at the front would make the decoded path absolute, and the sources
    // join it to their own folders and keys.
    if (decoded.starts_with('/')) return std::nullopt;
    if (has_dot_segment(decoded)) return std::nullopt;
    for (const char c : decoded) {
        if (c == '\\' || c == '\0' || c == '%') return std::nullopt;
    }
    return finish_paths(std::move(raw), std::move(decoded));
}

std::string_view without_leading_slashes(std::string_view path) {
    const std::size_t first = path.find_first_not_of('/');
    return path.substr(first == std::string_view::npos ? path.size() : first);
}

}  // namespace

std::optional<std::string_view> plain_request_path(std::string_view uri) {
    constexpr std::string_view scheme = "https://";
    if (!uri.starts_with(scheme)) return std::nullopt;
    const std::string_view rest = uri.substr(scheme.size());
    auto path = after_host(rest, build_settings::main_host, kMainHostPlain);
    if (!path) path = after_host(rest, build_settings::app_host, kAppHostPlain);
    if (!path) return std::nullopt;
    std::size_t end = 0;
    // Only a segment that starts with "." can be one the parser drops (".") or climbs for ("..").
    bool dotted_segment = false;
    for (; end < path->size(); ++end) {
        const char c = (*path)[end];
        if (c == '?' || c == '#') break;
        if (!kPlainPathChars[static_cast<unsigned char>(c)]) return std::nullopt;
        if (c == '.' && (*path)[end - 1] == '/') dotted_segment = true;  // the path starts with "/"
    }
    const std::string_view plain = path->substr(0, end);
    if (dotted_segment && has_dot_segment(plain.substr(1))) return std::nullopt;
    return plain;
}

std::optional<AssetRequestPaths> map_request_to_asset_path(std::string_view method, std::string_view uri) {
    if (method != "GET" && method != "HEAD") return std::nullopt;
    const auto plain = plain_request_path(uri);
    if (!plain) return map_request_by_url_parser(method, uri);
    // A plain path holds no escapes (decoded, it is the same text) and is ASCII without "\\" or
    // dot segments; leading slashes go as they do below.
    return finish_plain_path(without_leading_slashes(*plain));
}

std::optional<AssetRequestPaths> map_request_by_url_parser(std::string_view method, std::string_view uri) {
    if (method != "GET" && method != "HEAD") return std::nullopt;
    auto url = Url::parse(uri);
    if (!url) return std::nullopt;
    // The parser leaves out the scheme's default port, so any port it reports is another one.
    if (url->scheme() != "https" || url->port().has_value()) return std::nullopt;
    if (!url->username().empty() || !url->password().empty()) return std::nullopt;
    if (url->host() != build_settings::main_host && url->host() != build_settings::app_host) return std::nullopt;
    std::string raw(without_leading_slashes(url->pathname()));
    std::string decoded = percent_decode(raw);
    return vet_paths(std::move(raw), std::move(decoded));
}

}  // namespace wrenholm
