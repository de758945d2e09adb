#pragma once

// Requests of the main web view for online resources (listed in the client resource manifest, kept
// in the resource cache): the responder defers them, a worker gets the file from the cache, and the
// answer is given later on the loop thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "delivery/resource_manifest.h"
#include "framework/webview.h"

namespace wrenholm {

inline constexpr std::string_view kPrefetchMarker = "?__quorvane_prefetch=1";

// A plain, case-sensitive substring test over the whole URI, fragment included.
[[nodiscard]] bool is_prefetch_request(std::string_view uri);

// What one deferred request needs off the loop thread: texts, bytes and the resource only.
struct OnlineFetch {
    std::string request_path;  // decoded, no leading "/"
    Resource resource;
    std::string method;  // "GET" or "HEAD"
    bool prefetch = false;
};

class App;
class Executor;
class ResourceCache;

// The 503 answer's body when a resource cannot be had; the cache's own reason stays in the process.
inline constexpr std::string_view kResourceUnavailableBody = "Resource unavailable. Please reconnect and retry.";

// The late answer to a deferred request: 200 with the bytes, or 503 with the fixed text when the
// fetch failed; HEAD gets the same header block without a body.
[[nodiscard]] WebResourceResponse online_answer(std::string_view request_path, std::string_view method,
                                                Result<std::string> outcome);

// The deferred online requests of the main web view. Requests wait in a table on the loop thread
// while bounded executors fetch them ("online" for what a page waits for, "prefetch" for idle-time
// warming, so that neither queues behind the other); each is answered on the loop thread by id.
// Every deferred request is answered, with 503 at the latest when this object goes.
// Loop thread only.
class OnlineRequests {
public:
    static constexpr std::size_t kOnlineThreads = 4;
    static constexpr std::size_t kPrefetchThreads = 2;

    OnlineRequests(App& app, std::shared_ptr<ResourceCache> cache);
    // Answers what still waits with 503 and waits for the running fetches (they stop at their next
    // check point).
    ~OnlineRequests();
    OnlineRequests(const OnlineRequests&) = delete;
    OnlineRequests& operator=(const OnlineRequests&) = delete;

    // Parks the request and starts its fetch. An ordinary request cancels the prefetches under way
    // here, before it waits for a worker.
    void defer(OnlineFetch fetch, std::unique_ptr<ResourceReply> reply);

    // Requests deferred and not answered yet.
    [[nodiscard]] std::size_t pending() const;
    // The id the next deferred request gets (the first is 1).
    [[nodiscard]] std::uint64_t next_request_id() const;

private:
    struct Table;

    App& app_;
    std::shared_ptr<ResourceCache> cache_;
    std::shared_ptr<Table> table_;
    std::shared_ptr<Executor> online_;
    std::shared_ptr<Executor> prefetch_;
};

}  // namespace wrenholm
