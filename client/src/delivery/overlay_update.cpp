#include "delivery/overlay_update.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/sha256.h"
#include "delivery/package_extraction.h"
#include "delivery/package_manifest.h"

namespace wrenholm {
namespace {

Error file_error(Error error) { return Error(io_error_text(std::move(error))); }

// One running update from its claim of the lock to its outcome. The lock is given back before the
// outcome goes out, so that the page may start the next update at once; a job dropped before it
// ended (its worker or its loop went away) still reports.
class RunningUpdate {
public:
    RunningUpdate(std::shared_ptr<UpdateLock> lock, UpdateLock::Claim claim, std::function<void(Result<void>)> done)
        : lock_(std::move(lock)), claim_(std::move(claim)), done_(std::move(done)) {}
    ~RunningUpdate() { finish(fail("更新任务失败: the update job was dropped before it ended")); }
    RunningUpdate(const RunningUpdate&) = delete;
    RunningUpdate& operator=(const RunningUpdate&) = delete;

    void finish(Result<void> outcome) {
        if (!claim_) return;
        claim_.reset();
        if (done_) done_(std::move(outcome));
    }
    // The job stopped where nobody knows what it left behind: no later update may start.
    void stop_broken(std::string_view what) {
        if (claim_) claim_->poison();
        finish(fail("更新任务失败: the update job stopped: " + std::string(what)));
    }

private:
    std::shared_ptr<UpdateLock> lock_;  // outlives the claim
    std::optional<UpdateLock::Claim> claim_;
    std::function<void(Result<void>)> done_;
};

}  // namespace

std::string io_error_text(Error error) { return std::move(error.message); }

Result<bool> check_update_request(const Overlay& overlay, const OverlayUpdateRequest& request) {
    if (request.version.empty() || request.sha256.empty() || request.base_version.empty()) {
        return fail("更新参数不完整");
    }
    if (request.base_version != overlay.base) {
        return fail("此更新需要安装包 " + request.base_version + "，当前为 " + overlay.base);
    }
    const State state = overlay.state();
    if (request.version == state.current_version && state.pending_version.empty()) return true;
    if (!state.pending_version.empty()) return fail("上一版更新仍在等待启动确认");
    return false;
}

Result<void> stage_overlay_update(Overlay& overlay, HttpClient& http, const EventLoop& clock,
                                  const OverlayUpdateRequest& request, const ProgressCallback& progress,
                                  std::chrono::milliseconds wait_limit, const CancelToken& stop) {
    WRENHOLM_TRY(check_update_url(request.url));
    auto package = WRENHOLM_TRY_TAKE(download_update_package(http, clock, request.url, progress, wait_limit, stop));
    const std::uint64_t received = package.size();
    progress("verifying", received, received);
    if (sha256_hex(package) != lowercase_ascii(request.sha256)) return fail("更新包校验失败");

    FileSystem& files = overlay.files();
    const std::filesystem::path staging = overlay.folder(kStagingFolder);
    if (entry_exists(files, staging)) {
        if (auto removed = remove_version_folder(files, staging); !removed) return fail(file_error(removed.error()));
    }
    if (auto made = files.create_directories(staging); !made) return fail(file_error(made.error()));
    progress("installing", received, received);

    // The archive is read over the downloaded bytes themselves.
    auto record = WRENHOLM_TRY_TAKE(extract_update_package(files, package, staging));
    package = std::string();  // not needed past the extraction
    auto manifest = WRENHOLM_TRY_TAKE(
        verify_staged_package(files, staging, request.version, request.base_version, std::move(record)));
    if (auto written = files.write_atomically(staging / kPackageManifestFile, write_package_manifest(manifest));
        !written) {
        return fail(file_error(written.error()));
    }
    // Removing a whole version folder takes long; it runs here rather than in the swap on the loop.
    // Nothing else changes "previous" meanwhile: the swap that fills it again belongs to this job.
    const std::filesystem::path previous = overlay.folder(kPreviousFolder);
    if (entry_exists(files, previous)) {
        if (auto removed = remove_version_folder(files, previous); !removed) return fail(file_error(removed.error()));
    }
    return {};
}

namespace {

Result<void> swap_folders(Overlay& overlay, const std::string& version) {
    FileSystem& files = overlay.files();
    const std::filesystem::path current = overlay.folder(kCurrentFolder);
    const std::filesystem::path previous = overlay.folder(kPreviousFolder);
    const std::filesystem::path staging = overlay.folder(kStagingFolder);

    if (entry_exists(files, current)) {
        if (auto moved = files.rename(current, previous); !moved) return fail(file_error(moved.error()));
    }
    if (auto moved = files.rename(staging, current); !moved) {
        if (entry_exists(files, previous)) (void)files.rename(previous, current);
        return fail(file_error(moved.error()));
    }

    const State before = overlay.state();
    // Nothing was pending when the job started, and nothing else installs meanwhile.
    const State next{overlay.base, version, before.current_version, version, false};
    if (auto saved = save_overlay_state(overlay, next); !saved) {
        (void)files.rename(current, staging);
        if (entry_exists(files, previous)) (void)files.rename(previous, current);
        return saved;
    }
    overlay.replace_state(next);
    reload_deleted_set(overlay);
    return {};
}

}  // namespace

Result<void> swap_in_staged_update(Overlay& overlay, const std::string& version) {
    auto swapped = swap_folders(overlay, version);
    // A failed swap may still have moved folders (when putting them back failed too).
    reload_current_files(overlay);
    return swapped;
}

void apply_overlay_update(OverlayUpdateJob job) {
    auto claim = job.updates->lock().try_claim();
    if (!claim) return job.done(fail("更新正在进行，请等待完成"));
    auto running = std::make_shared<RunningUpdate>(job.updates->shared_lock(), std::move(*claim), std::move(job.done));
    auto checked = check_update_request(*job.overlay, job.request);
    if (!checked) return running->finish(fail(std::move(checked.error())));
    if (*checked) return running->finish({});

    Executor& worker = job.updates->worker();
    worker.post([running, overlay = std::move(job.overlay), &loop = job.loop, &http = job.http,
                 request = std::move(job.request), progress = std::move(job.progress),
                 wait_limit = job.wait_limit, stop = std::move(job.stop)]() {
        try {
            auto staged = stage_overlay_update(*overlay, http, loop, request, progress, wait_limit, stop);
            if (!staged) return running->finish(std::move(staged));
        } catch (const std::exception& e) {
            return running->stop_broken(e.what());
        }
        loop.post([running, overlay, version = request.version] {
            try {
                running->finish(swap_in_staged_update(*overlay, version));
            } catch (const std::exception& e) {
                running->stop_broken(e.what());
            }
        });
    });
}

}  // namespace wrenholm
