#pragma once

// The downloads of the main web view as the download handler records them and the installer
// confirmation reads them: the tracked installer downloads by URL, and the destinations of every
// download still running, so that no two downloads are given the same file. The lock is inside and
// never held while reporting, evaluating scripts or reading files.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wrenholm {

struct DownloadEntry {
    std::filesystem::path path;  // where the file is saved
    std::chrono::steady_clock::time_point started;
    bool failed = false;
    bool completed = false;             // its end has been, or is being, reported to the user
    std::optional<bool> folder_opened;  // absent until the finished download has been reported
};

using DownloadEntries = std::unordered_map<std::string, DownloadEntry>;

// Entries recorded longer ago than this (in whole seconds) go when the next installer is recorded.
inline constexpr std::chrono::seconds kDownloadEntryMaxAge{599};

// Removes every entry whose age in whole seconds is above 599.
void prune_downloads(DownloadEntries& entries, std::chrono::steady_clock::time_point now);

class Downloads {
public:
    // Running downloads.
    void reserve(const std::string& url, const std::filesystem::path& destination);
    // The download of this URL has ended; its destination is free again. Where several of the URL
    // run, the one saved at `destination` ends (the oldest when none was saved there).
    void release(const std::string& url, const std::filesystem::path& destination);
    [[nodiscard]] bool is_reserved(const std::filesystem::path& destination) const;

    // Tracked installers. Prunes old entries, then records (or replaces) the URL's entry.
    void record(const std::string& url, const std::filesystem::path& path, std::chrono::steady_clock::time_point now);

    // The web view reported the end: marks the entry failed or not. True when this end is the one to
    // report: there is no entry, or the entry had not been completed (it is now).
    [[nodiscard]] bool finish(const std::string& url, bool success);
    // The report has returned. Does nothing when the entry is gone.
    void set_folder_opened(const std::string& url, bool opened);

    struct Saved {
        std::filesystem::path path;
        bool failed = false;
    };
    [[nodiscard]] std::optional<Saved> find(const std::string& url) const;

    // What a confirmation that verified the file does next.
    enum class Claim {
        gone,       // the entry went meanwhile
        failed,     // the web view reported a failure
        reported,   // the end was reported; `folder_opened` holds its result
        reporting,  // someone is reporting right now: look again later
        claimed,    // nobody reported yet: the caller reports (the entry is completed now)
    };
    struct ClaimResult {
        Claim claim = Claim::gone;
        bool folder_opened = false;
        std::filesystem::path path;
    };
    [[nodiscard]] ClaimResult claim_report(const std::string& url);

    [[nodiscard]] std::optional<DownloadEntry> entry(const std::string& url) const;
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mutex_;
    DownloadEntries entries_;
    std::vector<std::pair<std::string, std::filesystem::path>> running_;
};

}  // namespace wrenholm
