#pragma once

#include "framework/file_system.h"

namespace wrenholm {

// The file-system port on the C++ library alone, so the simulated desktop keeps real files the same
// way on every system. It answers as the port promises (no link followed in a name it opens, creates
// or removes; a missing name where the port allows one), but it is no adapter for a program: a name
// is looked at and then opened, not opened at once, durability stops at the library's flush, and
// files carry no identity (device and inode stay 0). Stateless, so one instance serves every thread.
class FileSystemStd final : public FileSystem {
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
