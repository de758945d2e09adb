#pragma once

// The names of the main window's downloads: the name a download URL carries (a blob URL's "#name"
// fragment, else a last path segment with a dot), made safe to use as one file name, and a
// destination in a folder that collides neither with what is on disk nor with a download that is
// still running.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace wrenholm {

// The name a download gets when nothing better is known, and what a notice calls it then.
inline constexpr std::string_view kDefaultDownloadName = "导出文件.csv";
inline constexpr std::string_view kDefaultDisplayName = "文件";

// File systems take names of at most this many of their units (bytes on Linux, UTF-16 units on
// Windows: base/path_text.h counts them).
inline constexpr std::size_t kMaxFileNameLength = 255;

// The eleven characters " ' * / : < > ? \ ` | become "_"; everything else is copied.
[[nodiscard]] std::string replace_forbidden_chars(std::string_view text);

// One usable file name, never empty: the forbidden characters replaced, white space and then dots
// trimmed from both ends, control characters replaced by "_", and a name longer than the system
// takes shortened at a character boundary, keeping its extension. Ill-formed UTF-8 reads as U+FFFD.
[[nodiscard]] std::string sanitize_file_name(std::string_view text);

// The name the URL itself carries: its fragment (even an empty one) percent-decoded, or else the
// last segment of its path as written when that has a dot. Nothing when neither applies.
[[nodiscard]] std::optional<std::string> download_file_name(const Url& url);
// The same for a URL text that may not parse (then there is no name).
[[nodiscard]] std::optional<std::string> download_file_name(std::string_view url);

// What the notices call a download: its URL's name, else "文件".
[[nodiscard]] std::string download_display_name(std::string_view url);

// Whether a path is taken: something on disk, or the destination of a download still running.
using PathTaken = std::function<bool(const std::filesystem::path&)>;

// The destination of a download in `folder`: the URL's name, else the sanitised suggested name,
// else "导出文件.csv"; while that is taken, "stem (1).ext", "stem (2).ext" and so on.
[[nodiscard]] std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view url,
                                                         std::string_view suggested_name, const PathTaken& taken);

}  // namespace wrenholm
