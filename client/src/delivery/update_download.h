#pragma once

// Fetching an overlay package: the rule for the URL a page gives, and the download into memory
// with its limits and progress.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/event_loop.h"
#include "framework/http_client.h"

namespace wrenholm {

// The package is held whole in memory, so its size is bounded before and while it arrives.
inline constexpr std::uint64_t kUpdatePackageLimit = 64ull * 1024 * 1024;
// Bounds the whole request, head and body: a download holds the update lock, and a host that
// trickles bytes must not hold it for ever.
inline constexpr std::chrono::milliseconds kUpdateWaitLimit{180'000};
// Progress during the download is reported at most this often.
inline constexpr std::chrono::milliseconds kUpdateProgressInterval{100};

// Where an update reports how far it got: the phase ("downloading", "verifying", "installing"),
// the bytes so far and the expected total when known. Called on the job's thread; never fails.
using ProgressCallback =
    std::function<void(std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// The page's package URL must be https on port 443 of one of the maker's two web hosts, without
// credentials, with a path that ends in ".zip" (a query or fragment may follow). The error text
// names the first rule broken.
[[nodiscard]] Result<void> check_update_url(std::string_view url);

// The whole package. A status outside 2xx, a stated or received length above the limit, or a
// failed read ends it with the page's text. Progress: "downloading" with 0 before the first read,
// then after a read at most once per interval on `clock`, and once with the whole count at the end.
// `stop` breaks off the download, a wait for the host included (the client is closing).
[[nodiscard]] Result<std::string> download_update_package(HttpClient& http, const EventLoop& clock,
                                                          const std::string& url, const ProgressCallback& progress,
                                                          std::chrono::milliseconds wait_limit = kUpdateWaitLimit,
                                                          const CancelToken& stop = {});

}  // namespace wrenholm
