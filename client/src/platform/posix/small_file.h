#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// Small files that are read whole and replaced whole: settings, state records, desktop entries.

// Nothing the client stores in a settings file comes near this; a larger file is treated as damaged.
inline constexpr std::size_t kSmallFileLimit = 4 * 1024 * 1024;

// Replaces the file with the bytes so that a crash leaves either the old or the new content: a
// temporary file in the same folder is written, flushed to disk and renamed over the target. The
// folder must exist. The file gets the given permission bits; without them a replaced file keeps its
// mode and a new one gets what the umask leaves of 0666. Errors carry the operating system's text
// ("... (os error N)").
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   std::optional<unsigned> permissions = std::nullopt);

// The whole file, or nothing when it does not exist. A file larger than `limit` bytes, or one that
// is not a regular file, is an error; at most limit + 1 bytes are ever read.
Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path,
                                                   std::size_t limit = kSmallFileLimit);

// Creates the folder that holds `path`, with its missing parents; an existing folder is fine.
// A path without a parent folder is left alone.
Result<void> create_parent_folder(const std::filesystem::path& path);

}  // namespace wrenholm
