#pragma once

// Every look at the disk that the downloads make, in one place and through the file-system port:
// whether a name is taken, the folder downloads go to, and reading a saved installer.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace wrenholm {

class FileSystem;
class System;

// True when the path names an entry of any kind, a link that leads nowhere included: a download
// must never be written through a link. An entry that cannot be examined counts as absent.
[[nodiscard]] bool path_entry_exists(FileSystem& files, const std::filesystem::path& path);

// The user's download folder (made when it is missing), else the temporary folder.
[[nodiscard]] std::filesystem::path download_folder(System& system, FileSystem& files);

// What tells one state of a file from another without reading it.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of a regular file; nothing for anything else (a link included) or when it cannot be
// examined.
[[nodiscard]] std::optional<FileStamp> file_stamp(FileSystem& files, const std::filesystem::path& path);

// Reads a saved installer whole in chunks of 65,536 bytes: the lower-case hexadecimal SHA-256 when
// the file begins with "MZ" and holds exactly `size` bytes; nothing when it does not begin so, or is
// shorter or longer; the error when it cannot be opened or read.
[[nodiscard]] Result<std::optional<std::string>> installer_file_digest(FileSystem& files, const std::filesystem::path& path,
                                                               std::uint64_t size);

}  // namespace wrenholm
