/*
 * Answers the downloads' questions about the disk through the FileSystem and System ports.
 * Existence and stamps come from one info call each. The folder choice falls back to the temporary
 * directory. The installer digest streams the file once, checking its leading bytes and its length
 * while hashing.
 */
#include "companions/download_files.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "base/sha256.h"
#include "framework/file_system.h"
#include "framework/system.h"

namespace wrenholm {
namespace {

constexpr std::size_t kReadChunk = 65'536;
constexpr std::string_view kInstallerMagic = "MZ";

}  // namespace

// A failed info call counts as absent. Any kind other than Missing counts as taken, directories
// and links included.
bool path_entry_exists(FileSystem& files, const std::filesystem::path& path) {
    const auto info = files.info(path);
    return info && info->kind != FileKind::Missing;
}

std::filesystem::path download_folder(System& system, FileSystem& files) {
    // An existing folder, or a link to one, is taken as it is; a missing one is made.
    if (auto folder = system.download_dir(); folder && !folder->empty() && files.create_directories(*folder)) {
        return *folder;
    }
    return system.temp_dir();
}

std::optional<FileStamp> file_stamp(FileSystem& files, const std::filesystem::path& path) {
    const auto info = files.info(path);
    if (!info || info->kind != FileKind::Regular) return std::nullopt;
    return FileStamp{info->size, info->modified_ns};
}

Result<std::optional<std::string>> installer_file_digest(FileSystem& files, const std::filesystem::path& path,
                                                       std::uint64_t size) {
    auto reader = WRENHOLM_TRY_TAKE(files.open_read(path));
    Sha256 hasher;
    std::array<char, kReadChunk> chunk{};
    std::string head;  // the first bytes, until there are as many as the magic has
    std::uint64_t total = 0;
    while (true) {
        auto got = WRENHOLM_TRY_TAKE(reader->read(chunk));
        if (got == 0) break;
        const std::string_view bytes(chunk.data(), got);
        // `head` keeps filling across chunks until it has two bytes. A file beginning "MX" is
        // rejected at its first chunk without reading the rest.
        if (head.size() < kInstallerMagic.size()) {
            head += bytes.substr(0, kInstallerMagic.size() - head.size());
            if (!kInstallerMagic.starts_with(head)) return std::nullopt;
        }
        total += got;
        // Reading stops as soon as the file is longer than `size`, so an oversized file is never
        // hashed to its end.
        if (total > size) return std::nullopt;
        hasher.update(bytes);
    }
    // This catches files too short for the magic (an empty file with size 0 included) and files
    // shorter than `size`.
    if (head != kInstallerMagic || total != size) return std::nullopt;
    return hasher.finish_hex();
}

}  // namespace wrenholm
