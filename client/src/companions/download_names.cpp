#include "companions/download_names.h"

#include <algorithm>
#include <cstdint>

#include "base/path_text.h"
#include "base/utf8.h"

namespace wrenholm {
namespace {

constexpr std::string_view kForbidden = "\"'*/:<>?\\`|";

std::string_view trim_dots(std::string_view text) {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in UTF-8) of valid
// UTF-8 text become "_": they mean nothing in a name and confuse every list that shows one.
std::string replace_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += '_';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) {
            out += '_';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The stem and the extension (without its dot) by the usual rule: the text after the last dot.
struct NameParts {
    std::string_view stem;
    std::optional<std::string_view> extension;
};

NameParts split_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// The stem shortened so that stem + tail fits a file name, or nothing when no character of the stem fits.
std::optional<std::string> fit_with_tail(std::string_view stem, std::string_view tail) {
    const std::size_t tail_length = name_length(tail);
    if (tail_length >= kMaxFileNameLength) return std::nullopt;
    const std::string_view kept = name_prefix(stem, kMaxFileNameLength - tail_length);
    if (kept.empty()) return std::nullopt;
    return std::string(kept) + std::string(tail);
}

// A sanitised name cut to the limit: the extension stays when any of the stem fits beside it.
std::string shorten_name(std::string_view name) {
    if (name_length(name) <= kMaxFileNameLength) return std::string(name);
    const NameParts parts = split_name(name);
    if (parts.extension) {
        if (auto fitted = fit_with_tail(parts.stem, "." + std::string(*parts.extension))) return *std::move(fitted);
    }
    // No extension worth keeping: cut the whole name, and trim again what the cut uncovered, so that
    // the name still neither begins nor ends with a dot.
    std::string_view cut = name_prefix(name, kMaxFileNameLength);
    for (std::size_t before = 0; before != cut.size();) {
        before = cut.size();
        cut = trim_dots(trim_unicode_whitespace(cut));
    }
    return cut.empty() ? std::string(kDefaultDownloadName) : std::string(cut);
}

std::filesystem::path path_of(const std::filesystem::path& folder, const std::string& name) {
    return folder / path_from_utf8(name);
}

}  // namespace

std::string replace_forbidden_chars(std::string_view text) {
    std::string out(text);
    std::ranges::replace_if(out, [](char c) { return kForbidden.find(c) != std::string_view::npos; }, '_');
    return out;
}

std::string sanitize_file_name(std::string_view text) {
    const std::string replaced = replace_forbidden_chars(utf8_lossy(text));
    const std::string_view trimmed = trim_dots(trim_unicode_whitespace(replaced));
    if (trimmed.empty()) return std::string(kDefaultDownloadName);
    return shorten_name(replace_control_chars(trimmed));
}

std::optional<std::string> download_file_name(const Url& url) {
    if (const auto fragment = url.fragment()) return sanitize_file_name(utf8_lossy(percent_decode(*fragment)));
    const std::string path = url.pathname();
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (last.find('.') == std::string_view::npos) return std::nullopt;
    return sanitize_file_name(last);
}

std::optional<std::string> download_file_name(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed) return std::nullopt;
    return download_file_name(*parsed);
}

std::string download_display_name(std::string_view url) {
    return download_file_name(url).value_or(std::string(kDefaultDisplayName));
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view url,
                                           std::string_view suggested_name, const PathTaken& taken) {
    std::string name;
    if (auto from_url = download_file_name(url)) {
        name = *std::move(from_url);
    } else if (!suggested_name.empty()) {
        name = sanitize_file_name(suggested_name);
    } else {
        name = std::string(kDefaultDownloadName);
    }

    std::filesystem::path candidate = path_of(folder, name);
    const NameParts parts = split_name(name);
    // Bounded: where the disk cannot even be asked (a path past the system's length limit reads as
    // taken every time), the search must end; the last candidate then fails when it is written, with
    // the system's own word for why.
    constexpr std::uint64_t kMostNumbers = 10'000;
    for (std::uint64_t n = 1; n <= kMostNumbers && taken(candidate); ++n) {
        std::string tail = " (" + std::to_string(n) + ")";
        if (parts.extension) tail += "." + std::string(*parts.extension);
        // A long name makes room for its number by giving up the end of its stem.
        auto fitted = fit_with_tail(parts.stem, tail);
        if (!fitted) fitted = fit_with_tail(name, " (" + std::to_string(n) + ")");
        candidate = path_of(folder, fitted.value_or(std::to_string(n)));
    }
    return candidate;
}

}  // namespace wrenholm
