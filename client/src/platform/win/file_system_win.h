#pragma once

#include "framework/file_system.h"

namespace wrenholm {

// The file-system port on Win32 calls. Symbolic links and junctions are never followed: a name that
// is one is refused where a file is opened, and removed or renamed as the link itself. Renames are
// write-through, so a rename that has returned survives a power cut. Stateless, so one instance
// serves every thread.
class FileSystemWin final : public FileSystem {
public:
    Result<std::optional<std::string>> read_small(const std::filesystem::path& path, std::size_t limit) override;
    Result<std::unique_ptr<FileReader>> open_read(const std::filesystem::path& path) override;
    Result<std::unique_ptr<FileWriter>> create(const std::filesystem::path& path, CreateMode mode) override;
    Result<void> write_atomically(const std::filesystem::path& path, std::string_view bytes) override;
    Result<FileInfo> info(const std::filesystem::path& path) override;
    Result<std::vector<std::string>> list(const std::filesystem::path& folder) override;
    Result<void> create_directories(const std::filesystem::path& folder) override;
    Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    Result<void> remove(const std::filesystem::path& path) override;
    Result<void> remove_all(const std::filesystem::path& path) override;
    Result<void> sync_directory(const std::filesystem::path& folder) override;
    Result<void> sync_file_system(const std::filesystem::path& path) override;
};

}  // namespace wrenholm
