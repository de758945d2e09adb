#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/semver.h"
#include "framework/file_system.h"
#include "framework/resource_table.h"
#include "framework/updater/update_document.h"
#include "framework/updater/update_install.h"
#include "framework/updater/updater_settings.h"

namespace wrenholm {

// Downloads go to the folder "updates" of the application data folder as "update-RID-STAMP.part";
// installers made from them lie there as "update-RID-STAMP.msi" or ".exe" (update_install.h).
inline constexpr std::string_view kDownloadFolder = "updates";
inline constexpr std::string_view kDownloadFilePrefix = "update-";
inline constexpr std::string_view kDownloadFileSuffix = ".part";

inline constexpr std::string_view kUpdateNotDownloadedText = "更新尚未下载";

// The update checker's shared state: its settings, the running version and what opens a ZIP
// package. Registered once at start-up; the commands of updater_commands.h look it up and reach the
// network and the disk through the application's ports.
class Updater {
public:
    Updater(UpdaterSettings settings, SemVer current_version, UpdaterLimits limits = {},
            InstallerUnzipper unzip = {});

    [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }
    [[nodiscard]] const SemVer& current_version() const { return current_version_; }
    [[nodiscard]] const UpdaterLimits& limits() const { return limits_; }
    [[nodiscard]] const InstallerUnzipper& unzip() const { return unzip_; }

    // Makes the folder for downloads. The first time in a run it also removes the partial downloads
    // that a run which ended abruptly left there, and the installers that earlier runs started
    // (they are done with their files once the client runs again); every download asks before it
    // makes its file, so none of this run's files can be among them. Worker threads.
    [[nodiscard]] Result<void> prepare_download_folder(FileSystem& files, const std::filesystem::path& folder);

private:
    UpdaterSettings settings_;
    SemVer current_version_;
    UpdaterLimits limits_;
    InstallerUnzipper unzip_;
    std::mutex folder_mutex_;
    bool folder_swept_ = false;
};

// Reads the "updater" settings and the version text; the error says which is wrong. Without `unzip`,
// a package that is a ZIP archive cannot be installed.
[[nodiscard]] Result<std::shared_ptr<Updater>> make_updater(const Json& settings, std::string_view version,
                                                            UpdaterLimits limits = {}, InstallerUnzipper unzip = {});

// An update that a check found, held by the page as a resource: its package and, once downloaded,
// the file it lies in. One download at a time; closing it removes the file, at once or, while a
// download runs, when that download sees it. An install takes the file over.
class PendingUpdate final : public PageResource {
public:
    // `files` removes the downloaded file; it outlives the update (the application's port).
    PendingUpdate(std::shared_ptr<Updater> updater, UpdateDocument document, FileSystem& files);
    ~PendingUpdate() override;

    [[nodiscard]] const UpdateDocument& document() const { return document_; }
    [[nodiscard]] const std::shared_ptr<Updater>& updater() const { return updater_; }

    // Claims the update for a download into `file`; an error when one runs or it is closed.
    [[nodiscard]] Result<void> begin_download(const std::filesystem::path& file);
    // The end of that download: a success keeps the file unless the update was closed meanwhile
    // (then the file goes and the closed error comes back); a failure has removed the file already.
    [[nodiscard]] Result<void> end_download(Result<void> outcome);
    [[nodiscard]] const std::atomic<bool>& closed_flag() const { return closed_; }
    // Hands the downloaded file to an install, which owns it from then on; the update is then no
    // longer downloaded. An error when nothing is downloaded, a download runs or it is closed.
    [[nodiscard]] Result<std::filesystem::path> take_download();

    void close() override;

private:
    enum class State { Idle, Downloading, Downloaded, Closed };

    void remove_file_locked();

    std::shared_ptr<Updater> updater_;
    UpdateDocument document_;
    FileSystem& files_;
    mutable std::mutex mutex_;
    State state_ = State::Idle;
    std::filesystem::path file_;
    std::atomic<bool> closed_{false};
};

}  // namespace wrenholm
