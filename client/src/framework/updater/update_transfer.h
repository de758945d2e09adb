#pragma once

// The blocking halves of the update checker: fetching the update information and downloading a
// package. Worker threads only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/minisign.h"
#include "base/result.h"
#include "framework/file_system.h"
#include "framework/http_client.h"
#include "framework/updater/update_document.h"
#include "framework/updater/updater_settings.h"

namespace wrenholm {

// The first endpoint, in order, that answers a valid document for the target. The error texts are
// the page's: "无法检查更新: ..." when no answer came, "更新信息无效: ..." when it was not usable.
// `stop` breaks off a wait for an endpoint (the client is closing).
[[nodiscard]] Result<UpdateDocument> fetch_update_document(HttpClient& http, const std::vector<std::string>& endpoints,
                                                           std::string_view target, const UpdaterLimits& limits,
                                                           const CancelToken& stop = {});

// What a download tells while it runs (on the worker thread).
struct DownloadObserver {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// Streams the package into `file` (a new file; its folder is created) while checking its minisign
// signature against the key, within the size bound. Whatever goes wrong, the file is gone after a
// failure. `cancelled` is looked at between pieces; `stop` breaks off a wait for the host as well
// (the client is closing).
[[nodiscard]] Result<void> download_update_package(HttpClient& http, FileSystem& files, const UpdatePackage& package,
                                                   const MinisignPublicKey& key, const std::filesystem::path& file,
                                                   const UpdaterLimits& limits, const std::atomic<bool>& cancelled,
                                                   const DownloadObserver& observer, const CancelToken& stop = {});

inline constexpr std::string_view kUpdateClosedText = "更新已关闭";

}  // namespace wrenholm
