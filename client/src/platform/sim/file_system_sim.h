#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/file_system.h"
#include "platform/sim/sim_recorder.h"

namespace wrenholm {

// The file-system port of the simulated desktop: the real file system underneath (tests give it a
// folder of their own), with every operation logged and open to failure.
// Entries go to a log of their own (log()), so that the desktop's operation log stays about windows;
// they read "fs.rename staging -> current", with paths shown relative to the root and "/" between
// their parts on every system. Failures:
// - by operation name through the recorder's failure table ("fs.rename", "fs.write_atomically",
//   "fs.create", ...), lasting until healed, as for every simulated operation;
// - by number: operations that change the disk (creating, writing, syncing, closing, renaming,
//   removing; a tree removal counts each name it removes) are counted from 1; fail_change(k) fails only the k-th, crash_from_change(k) makes the
//   k-th and every later operation of any kind fail with kCrashText, as if the process had died
//   there: nothing after it reaches the disk. A test then builds a new process's objects from what
//   is on disk.
class FileSystemSim final : public FileSystem {
public:
    static constexpr std::string_view kCrashText = "the process was stopped here (simulated crash)";

    FileSystemSim(FileSystem& real, SimRecorder& recorder, std::filesystem::path root = {});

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

    // Paths in log entries are shown relative to this folder.
    void set_root(std::filesystem::path root);
    void fail_change(std::size_t k, std::string text = "simulated failure");
    void crash_from_change(std::size_t k);
    // Forgets injected numbers and the crash, and counts from 1 again.
    void reset_counting();
    [[nodiscard]] std::size_t changes() const;
    [[nodiscard]] bool crashed() const;
    [[nodiscard]] std::vector<std::string> log() const;
    void clear_log();

    // Used by the simulated writers: one counted change.
    [[nodiscard]] Result<void> change(const std::string& operation, std::string entry);

private:
    [[nodiscard]] Result<void> look(const std::string& operation, std::string entry);
    [[nodiscard]] std::string shown(const std::filesystem::path& path) const;

    FileSystem& real_;
    SimRecorder& recorder_;
    mutable std::mutex mutex_;
    std::filesystem::path root_;
    std::size_t changes_ = 0;
    std::map<std::size_t, std::string> failing_changes_;
    std::optional<std::size_t> crash_from_;
    bool crashed_ = false;
    std::vector<std::string> log_;
};

}  // namespace wrenholm
