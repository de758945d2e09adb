#pragma once

// Requests of the main web view for online resources (listed in the client resource manifest, kept
// in the resource cache): the responder defers them, a worker gets the file from the cache, and the
// answer is given later on the loop thread.

#include <string>
#include <string_view>

#include "delivery/resource_manifest.h"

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

}  // namespace wrenholm
