/*
 * Keeps the shared download state behind one mutex: a list of running (URL, destination) pairs
 * that name collisions are checked against, and a map of tracked installer entries keyed by URL.
 * The download handler records an entry and later calls finish; a confirmation reads it with find
 * and takes the report with claim_report; the reporter stores the outcome with set_folder_opened.
 * finish and claim_report both test and set `completed` under the lock, so whichever comes first
 * reports the end and the other learns it need not.
 */
#include "companions/downloads.h"

#include <algorithm>

namespace wrenholm {

void prune_downloads(DownloadEntries& entries, std::chrono::steady_clock::time_point now) {
    std::erase_if(entries, [now](const auto& item) {
        // Ages are truncated to whole seconds before the comparison with 599, so an entry aged
        // 599.9 s stays and one aged 600 s goes.
        return std::chrono::duration_cast<std::chrono::seconds>(now - item.second.started) > kDownloadEntryMaxAge;
    });
}

void Downloads::reserve(const std::string& url, const std::filesystem::path& destination) {
    const std::lock_guard lock(mutex_);
    // A vector, not a map: the same URL or destination may be reserved more than once, and each
    // reserve needs its own release.
    running_.emplace_back(url, destination);
}

void Downloads::release(const std::string& url, const std::filesystem::path& destination) {
    const std::lock_guard lock(mutex_);
    auto found = std::ranges::find_if(running_, [&](const auto& item) { return item.first == url && item.second == destination; });
    // When no pair matches both, the first (oldest) pair of that URL is released instead; an
    // unknown URL releases nothing.
    if (found == running_.end()) found = std::ranges::find(running_, url, &std::pair<std::string, std::filesystem::path>::first);
    if (found != running_.end()) running_.erase(found);
}

bool Downloads::is_reserved(const std::filesystem::path& destination) const {
    const std::lock_guard lock(mutex_);
    return std::ranges::find(running_, destination, &std::pair<std::string, std::filesystem::path>::second) != running_.end();
}

void Downloads::record(const std::string& url, const std::filesystem::path& path, std::chrono::steady_clock::time_point now) {
    const std::lock_guard lock(mutex_);
    prune_downloads(entries_, now);
    // Replacing an entry resets failed, completed and folder_opened, so a URL recorded again is
    // reported afresh.
    entries_[url] = DownloadEntry{path, now, false, false, std::nullopt};
}

bool Downloads::finish(const std::string& url, bool success) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(url);
    // With no entry there is nobody else to report, so the caller reports.
    if (found == entries_.end()) return true;
    // `failed` is updated even when the end was already claimed, so a later claim_report sees the
    // failure.
    found->second.failed = !success;
    if (found->second.completed) return false;
    found->second.completed = true;
    return true;
}

void Downloads::set_folder_opened(const std::string& url, bool opened) {
    const std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(url); found != entries_.end()) found->second.folder_opened = opened;
}

std::optional<Downloads::Saved> Downloads::find(const std::string& url) const {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(url);
    if (found == entries_.end()) return std::nullopt;
    return Saved{found->second.path, found->second.failed};
}

Downloads::ClaimResult Downloads::claim_report(const std::string& url) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(url);
    if (found == entries_.end()) return {Claim::gone, false, {}};
    DownloadEntry& entry = found->second;
    if (entry.failed) return {Claim::failed, false, {}};
    // folder_opened is tested before completed because an entry that has been reported has both
    // set.
    if (entry.folder_opened) return {Claim::reported, *entry.folder_opened, {}};
    if (entry.completed) return {Claim::reporting, false, {}};
    // Setting completed here makes a later finish return false and a concurrent confirmation see
    // `reporting`.
    entry.completed = true;
    return {Claim::claimed, false, entry.path};
}

std::optional<DownloadEntry> Downloads::entry(const std::string& url) const {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(url);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::size_t Downloads::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace wrenholm
