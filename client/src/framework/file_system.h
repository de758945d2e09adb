#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/byte_source.h"

namespace wrenholm {

// What a name in a folder is, looked at without following a symbolic link.
enum class FileKind { Missing, Regular, Directory, Symlink, Other };

struct FileInfo {
    FileKind kind = FileKind::Missing;
    std::uint64_t size = 0;
    // Modification time in nanoseconds since the epoch, and the file's identity: together they tell
    // whether a file changed since it was last looked at.
    std::int64_t modified_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

// A file open for reading, read from its start in pieces.
class FileReader : public ByteSource {
public:
    // The size the file had when it was opened.
    [[nodiscard]] virtual std::uint64_t size() const = 0;
};

// A file open for writing. Nothing is durable before sync(); close() reports what the system
// reports when the last buffered bytes go out. Dropping it closes the file and ignores errors.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    [[nodiscard]] virtual Result<void> write(std::string_view bytes) = 0;
    [[nodiscard]] virtual Result<void> sync() = 0;
    [[nodiscard]] virtual Result<void> close() = 0;
};

enum class CreateMode {
    Truncate,   // a file that exists is emptied
    Exclusive,  // a name that exists (even a dangling link) is an error
};

// Every disk operation of the overlay store, the update job, the resource cache, downloads and the
// settings files. No operation follows a symbolic link in the last component of a path it creates,
// opens for reading, removes or renames; errors carry the system's text ("... (os error N)").
// Thread-safe: any thread may use it, and workers do.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The whole file, or nothing when the name does not exist. A larger file than `limit`, or a name
    // that is not a regular file, is an error; at most limit + 1 bytes are read.
    [[nodiscard]] virtual Result<std::optional<std::string>> read_small(const std::filesystem::path& path,
                                                                        std::size_t limit) = 0;
    // A regular file for reading.
    [[nodiscard]] virtual Result<std::unique_ptr<FileReader>> open_read(const std::filesystem::path& path) = 0;
    // A new or emptied regular file; new files get 0666 less the process's umask.
    [[nodiscard]] virtual Result<std::unique_ptr<FileWriter>> create(const std::filesystem::path& path,
                                                                     CreateMode mode) = 0;
    // Replaces the file so that a crash leaves either the old or the new bytes: a temporary file in the
    // same folder is written and synced, renamed over the target, and the folder is synced. The folder
    // must exist. A new file gets 0666 less the umask; an existing file's mode is kept.
    [[nodiscard]] virtual Result<void> write_atomically(const std::filesystem::path& path, std::string_view bytes) = 0;

    // What the name is; a missing name is FileKind::Missing, not an error.
    [[nodiscard]] virtual Result<FileInfo> info(const std::filesystem::path& path) = 0;
    // The names in a folder as UTF-8 (no "." or ".."), in no particular order.
    [[nodiscard]] virtual Result<std::vector<std::string>> list(const std::filesystem::path& folder) = 0;

    // Creates the folder and its missing parents; an existing folder is fine.
    [[nodiscard]] virtual Result<void> create_directories(const std::filesystem::path& folder) = 0;
    // Renames within one file system, replacing a file (or an empty folder) at the target.
    [[nodiscard]] virtual Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes a file, a link or an empty folder; a missing name is fine.
    [[nodiscard]] virtual Result<void> remove(const std::filesystem::path& path) = 0;
    // Removes a tree without following links out of it; a missing name is fine.
    [[nodiscard]] virtual Result<void> remove_all(const std::filesystem::path& path) = 0;
    // Makes the folder's entries (creations, renames, removals) durable.
    [[nodiscard]] virtual Result<void> sync_directory(const std::filesystem::path& folder) = 0;
    // Makes everything written so far to the file system that holds `path` durable at once: file
    // contents and folder entries alike. One call in place of a sync per file, where many files are
    // written together and only the whole set has to be durable.
    [[nodiscard]] virtual Result<void> sync_file_system(const std::filesystem::path& path) = 0;
};

}  // namespace wrenholm
