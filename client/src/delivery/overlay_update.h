#pragma once

// Installing one overlay package: the checks that nothing stands in the way, the work on the update
// worker (download, digest, staging, extraction, verification, manifest rewrite, removal of the old
// previous version) and the swap, which runs on the event loop as one piece so that no request of
// the main web view ever sees the folders or the state half swapped.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "delivery/overlay.h"
#include "delivery/update_download.h"
#include "delivery/update_lock.h"
#include "framework/event_loop.h"
#include "framework/http_client.h"

namespace wrenholm {

// What the page asked to install, as it passed it.
struct OverlayUpdateRequest {
    std::string url;
    std::string version;
    std::string base_version;
    std::string sha256;
};

// The display text of a file-system error, taken over.
[[nodiscard]] std::string io_error_text(Error error);

// The checks that need no disk and no network, after the lock: the arguments are complete, the
// package is built for the running base version, and no installed version waits for its
// confirmation. True when the version asked for is installed already and nothing is pending:
// there is nothing to do.
[[nodiscard]] Result<bool> check_update_request(const Overlay& overlay, const OverlayUpdateRequest& request);

// The work of the update worker: the package checked against the URL rule, downloaded, its digest
// compared, unpacked into a fresh "staging" and verified there, its manifest rewritten in compact
// form, and the old "previous" folder removed. Nothing that the main web view reads changes.
[[nodiscard]] Result<void> stage_overlay_update(Overlay& overlay, HttpClient& http, const EventLoop& clock,
                                                const OverlayUpdateRequest& request, const ProgressCallback& progress,
                                                std::chrono::milliseconds wait_limit = kUpdateWaitLimit,
                                                const CancelToken& stop = {});

// The swap, on the loop thread: "current" becomes "previous", "staging" becomes "current", the
// state records the version as current and pending and is saved, and the deleted set is reloaded.
// A failed rename or save puts the folders back as far as it can and leaves the state as it was.
[[nodiscard]] Result<void> swap_in_staged_update(Overlay& overlay, const std::string& version);

// What runs an update, and how it ends: `done` gets the outcome once, after the lock is given
// back; from the loop thread, or from whichever thread dropped a job that never ended.
struct OverlayUpdateJob {
    std::shared_ptr<Overlay> overlay;
    std::shared_ptr<OverlayUpdates> updates;
    EventLoop& loop;
    HttpClient& http;
    OverlayUpdateRequest request;
    ProgressCallback progress;
    std::function<void(Result<void>)> done;
    std::chrono::milliseconds wait_limit = kUpdateWaitLimit;
    // Breaks off the download when the application goes away.
    CancelToken stop{};
};

// Runs an update. Called on the loop thread: the lock is tried and the request checked at once
// (a refusal or "nothing to do" ends it there); the staging work goes to the update worker; the
// swap comes back to the loop. The lock is held from the first check until the swap has ended.
void apply_overlay_update(OverlayUpdateJob job);

}  // namespace wrenholm
