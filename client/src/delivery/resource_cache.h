#pragma once

// The cache of online front-end files ("static-resource-cache" in the application data folder): one
// file per resource, named by its SHA-256 as the client resource manifest spells it, verified on
// every use and fetched from the maker's two web hosts when missing or damaged. Downloads land in a
// ".part" file first and are renamed into place.
//
// Prefetches (the front end warming the cache while the user is idle) always yield: each ordinary
// call and each cancel_prefetches() moves the prefetch generation on, and a prefetch that sees the
// generation moved stops before the next host or body piece with "Prefetch cancelled".

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "delivery/resource_manifest.h"
#include "framework/file_system.h"
#include "framework/http_client.h"
#include "framework/workers.h"

namespace wrenholm {

class App;

inline constexpr std::string_view kResourceCacheFolder = "static-resource-cache";
inline constexpr std::uint64_t kMaxCachedResourceSize = 25'000'000;

struct ResourceCacheSetup {
    std::filesystem::path dir;  // the cache folder; made by the first call that needs it
    std::uint64_t process_id = 0;  // names this process's temporary files
    // Bounds the wait for a response head and each wait for body data.
    std::chrono::milliseconds wait_timeout{25'000};
    // Bounds one host's whole answer, so that a host trickling bytes just within the wait timeout
    // cannot hold a request (and its key's lock) without end. Long enough for the largest listed file
    // on a slow classroom line.
    std::chrono::milliseconds host_deadline{300'000};
    // Temporary files older than this are left over from a process that ended mid-write.
    std::chrono::minutes stale_part_age{30};
};

// Whether the bytes are the resource's: exactly `size` bytes whose SHA-256 is `sha256` (its letters
// A to F match their lower-case forms).
[[nodiscard]] bool verify_resource_bytes(const Resource& resource, std::string_view bytes);

// One per process, shared by the responder (cancellation only) and the fetch workers. Thread-safe.
class ResourceCache {
public:
    ResourceCache(FileSystem& files, HttpClient& http, ResourceCacheSetup setup);
    ResourceCache(const ResourceCache&) = delete;
    ResourceCache& operator=(const ResourceCache&) = delete;

    [[nodiscard]] const std::filesystem::path& dir() const { return setup_.dir; }

    // The generation a call works under: an ordinary call moves it on (cancelling the prefetches
    // under way) and takes the new value; a prefetch takes the current one. Called where a request
    // is accepted, so that one still waiting for a worker cancels, and is cancelled, from then on.
    std::uint64_t begin_call(bool prefetch);
    void cancel_prefetches();
    [[nodiscard]] std::uint64_t prefetch_generation() const { return prefetch_generation_.load(); }

    // The verified bytes of the resource, from the cache or downloaded and stored, or the error text.
    // `request_path` begins with "/" and is downloaded when the resource names no URL of its own.
    // Blocks: worker threads only. The first form begins the call itself. `stop` ends a download at
    // its next check point, and breaks off a wait for a host (the client is closing).
    [[nodiscard]] Result<std::string> ensure_cached_resource(std::string_view request_path, const Resource& resource,
                                                             bool prefetch);
    [[nodiscard]] Result<std::string> ensure_cached_resource(std::string_view request_path, const Resource& resource,
                                                             bool prefetch, std::uint64_t generation,
                                                             const CancelToken& stop = {});

    // The body from the first host that answers 200 with the resource's bytes. Blocks.
    [[nodiscard]] Result<std::string> download_resource(std::string_view request_path, const Resource& resource,
                                                        bool prefetch, std::uint64_t generation,
                                                        const CancelToken& stop = {});

    // Removes the temporary files that are older than the setup's age. Returns how many went.
    std::size_t sweep_stale_parts();

private:
    struct KeyLock;

    [[nodiscard]] Result<std::shared_ptr<KeyLock>> key_lock(const std::string& key);
    [[nodiscard]] Result<std::string> fetch_and_store(std::string_view request_path, const Resource& resource,
                                                      bool prefetch, std::uint64_t generation, const CancelToken& stop);
    [[nodiscard]] Result<std::string> download_from_host(std::string_view host, std::string_view download_path,
                                                         const Resource& resource, bool prefetch,
                                                         std::uint64_t generation, const CancelToken& stop);
    [[nodiscard]] Result<std::string> store(const Resource& resource, std::string bytes);
    [[nodiscard]] bool cancelled(bool prefetch, std::uint64_t generation) const;

    FileSystem& files_;
    HttpClient& http_;
    const ResourceCacheSetup setup_;
    std::atomic<std::uint64_t> prefetch_generation_{0};

    std::mutex key_locks_mutex_;
    bool key_locks_broken_ = false;
    std::unordered_map<std::string, std::shared_ptr<KeyLock>> key_locks_;
};

// The cache of this process in the application data folder, on the application's files and HTTP client.
[[nodiscard]] std::shared_ptr<ResourceCache> make_resource_cache(App& app, const std::filesystem::path& app_data_dir);

}  // namespace wrenholm
