#include "companions/download_files.h"

#include <array>
#include <chrono>
#include <fstream>
#include <system_error>

#include "base/sha256.h"
#include "framework/system.h"

namespace wrenholm {
namespace {

constexpr std::size_t kReadChunk = 65'536;

}  // namespace

bool path_entry_exists(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error) return false;
    return status.type() != std::filesystem::file_type::not_found && status.type() != std::filesystem::file_type::none;
}

std::filesystem::path download_folder(System& system) {
    if (auto folder = system.download_dir(); folder && !folder->empty()) {
        std::error_code error;
        if (std::filesystem::is_directory(*folder, error)) return *folder;
        if (std::filesystem::create_directories(*folder, error) && !error) return *folder;
    }
    return system.temp_dir();
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return FileStamp{size, static_cast<std::int64_t>(ns)};
}

std::optional<std::string> installer_file_digest(const std::filesystem::path& path, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256 hasher;
    std::array<char, kReadChunk> chunk{};
    std::uint64_t total = 0;
    bool first = true;
    while (true) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) return std::nullopt;
        if (got == 0) break;
        if (first && (got < 2 || chunk[0] != 'M' || chunk[1] != 'Z')) return std::nullopt;
        first = false;
        total += got;
        if (total > size) return std::nullopt;
        hasher.update(std::string_view(chunk.data(), got));
        if (in.eof()) break;
    }
    if (first || total != size) return std::nullopt;
    return hasher.finish_hex();
}

}  // namespace wrenholm
