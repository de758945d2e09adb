#include "framework/updater/updater.h"

#include <utility>

#include "base/path_text.h"
#include "framework/updater/update_transfer.h"

namespace wrenholm {

Updater::Updater(UpdaterSettings settings, SemVer current_version, UpdaterLimits limits, InstallerUnzipper unzip)
    : settings_(std::move(settings)),
      current_version_(std::move(current_version)),
      limits_(limits),
      unzip_(std::move(unzip)) {}

Result<void> Updater::prepare_download_folder(FileSystem& files, const std::filesystem::path& folder) {
    const std::lock_guard lock(folder_mutex_);
    if (auto made = files.create_directories(folder); !made) return made;
    if (folder_swept_) return {};
    folder_swept_ = true;
    auto names = files.list(folder);
    if (!names) return {};  // leftovers stay; they do not stop this download
    for (const std::string& name : *names) {
        const bool ours = name.ends_with(kDownloadFileSuffix) || name.ends_with(kMsiSuffix) ||
                          name.ends_with(kProgramSuffix);
        if (name.starts_with(kDownloadFilePrefix) && ours) {
            (void)files.remove(folder / path_from_utf8(name));
        }
    }
    return {};
}

Result<std::shared_ptr<Updater>> make_updater(const Json& settings, std::string_view version, UpdaterLimits limits,
                                              InstallerUnzipper unzip) {
    auto read = WRENHOLM_TRY_TAKE(read_updater_settings(settings));
    auto current = parse_semver(version);
    if (!current) return fail(current.error().prefixed("the client's version"));
    return std::make_shared<Updater>(std::move(read), std::move(*current), limits, std::move(unzip));
}

PendingUpdate::PendingUpdate(std::shared_ptr<Updater> updater, UpdateDocument document, FileSystem& files)
    : updater_(std::move(updater)), document_(std::move(document)), files_(files) {}

PendingUpdate::~PendingUpdate() { close(); }

Result<void> PendingUpdate::begin_download(const std::filesystem::path& file) {
    const std::lock_guard lock(mutex_);
    if (state_ == State::Closed) return fail(std::string(kUpdateClosedText));
    if (state_ == State::Downloading) return fail("更新正在下载中");
    remove_file_locked();
    state_ = State::Downloading;
    file_ = file;
    return {};
}

Result<void> PendingUpdate::end_download(Result<void> outcome) {
    const std::lock_guard lock(mutex_);
    if (state_ == State::Closed) {
        if (outcome) (void)files_.remove(file_);
        return fail(std::string(kUpdateClosedText));
    }
    state_ = outcome ? State::Downloaded : State::Idle;
    return outcome;
}

Result<std::filesystem::path> PendingUpdate::take_download() {
    const std::lock_guard lock(mutex_);
    if (state_ == State::Closed) return fail(std::string(kUpdateClosedText));
    if (state_ == State::Downloading) return fail("更新正在下载中");
    if (state_ != State::Downloaded) return fail(std::string(kUpdateNotDownloadedText));
    state_ = State::Idle;
    return std::exchange(file_, {});
}

void PendingUpdate::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    // A running download removes its own file when it sees the flag.
    if (state_ != State::Downloading) remove_file_locked();
    state_ = State::Closed;
}

void PendingUpdate::remove_file_locked() {
    if (state_ == State::Downloaded) (void)files_.remove(file_);
}

}  // namespace wrenholm
