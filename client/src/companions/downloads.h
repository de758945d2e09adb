#pragma once

// The downloads of the main web view, by URL, as the download handler records them and the
// installer confirmation reads them. The lock is never held while reporting, evaluating scripts or
// reading files.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace wrenholm {

struct DownloadEntry {
    std::filesystem::path path;  // where the file is saved
    std::chrono::steady_clock::time_point started;
    bool failed = false;
    bool completed = false;
    std::optional<bool> folder_opened;  // absent until the finished download has been reported
};

struct Downloads {
    std::mutex mutex;
    std::unordered_map<std::string, DownloadEntry> entries;
};

}  // namespace wrenholm
