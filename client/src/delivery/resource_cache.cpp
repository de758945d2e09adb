#include "delivery/resource_cache.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/sha256.h"
#include "base/url.h"
#include "build_settings.h"
#include "framework/app.h"

namespace wrenholm {
namespace {

constexpr std::size_t kBodyPiece = 16'384;

constexpr std::string_view kInvalidMetadata = "Invalid resource metadata";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::string_view kPrefetchCancelled = "Prefetch cancelled";
constexpr std::string_view kInvalidUrl = "Invalid resource URL";
constexpr std::string_view kUnavailable = "Resource unavailable";
constexpr std::string_view kIntegrityMismatch = "Resource integrity mismatch";
constexpr std::string_view kClockBeforeEpoch = "second time provided was later than self";
constexpr std::string_view kHostTooSlow = "Resource download took too long";
constexpr std::string_view kStopped = "Resource download stopped";
constexpr std::string_view kPartSuffix = ".part";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool metadata_valid(const Resource& resource) {
    return resource.sha256.size() == 64 && std::ranges::all_of(resource.sha256, is_hex_digit) &&
           resource.size <= kMaxCachedResourceSize;
}

// The digest of the bytes against the manifest's spelling, which may use upper-case letters.
bool digest_matches(const Resource& resource, std::string_view bytes) {
    const std::string actual = sha256_hex(bytes);
    if (actual.size() != resource.sha256.size()) return false;
    return std::ranges::equal(actual, resource.sha256, [](char a, char b) { return a == lower_ascii(b); });
}

// "/client-resources/" + the digest as the manifest spells it + "." + lower-case letters and digits.
bool download_url_valid(std::string_view url, std::string_view sha256) {
    constexpr std::string_view kPrefix = "/client-resources/";
    if (!url.starts_with(kPrefix)) return false;
    url.remove_prefix(kPrefix.size());
    if (!url.starts_with(sha256)) return false;
    url.remove_prefix(sha256.size());
    if (!url.starts_with('.')) return false;
    url.remove_prefix(1);
    return !url.empty() &&
           std::ranges::all_of(url, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The cached file, or nothing when it is absent, unreadable or larger than the resource.
std::optional<std::string> read_cached(FileSystem& files, const std::filesystem::path& path, const Resource& resource) {
    auto bytes = files.read_small(path, static_cast<std::size_t>(resource.size));
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
}

Result<void> write_whole(FileSystem& files, const std::filesystem::path& path, std::string_view bytes) {
    auto writer = WRENHOLM_TRY_TAKE(files.create(path, CreateMode::Truncate));
    WRENHOLM_TRY(writer->write(bytes));
    return writer->close();
}

// Wall-clock nanoseconds since 1970 in decimal, without leading zeros.
Result<std::string> wall_clock_nanoseconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanoseconds < 0) return fail(std::string(kClockBeforeEpoch));
    return std::to_string(static_cast<std::uint64_t>(nanoseconds));
}

}  // namespace

// A key's lock, marked broken when the work holding it ended in a fault.
struct ResourceCache::KeyLock {
    std::mutex mutex;
    bool broken = false;
};

bool verify_resource_bytes(const Resource& resource, std::string_view bytes) {
    if (bytes.size() != resource.size) return false;
    return digest_matches(resource, bytes);
}

ResourceCache::ResourceCache(FileSystem& files, HttpClient& http, ResourceCacheSetup setup)
    : files_(files), http_(http), setup_(std::move(setup)) {}

std::shared_ptr<ResourceCache> make_resource_cache(App& app, const std::filesystem::path& app_data_dir) {
    return std::make_shared<ResourceCache>(
        app.files(), app.http(),
        ResourceCacheSetup{.dir = app_data_dir / kResourceCacheFolder, .process_id = app.system().process_id()});
}

std::uint64_t ResourceCache::begin_call(bool prefetch) {
    if (prefetch) return prefetch_generation_.load();
    return prefetch_generation_.fetch_add(1) + 1;
}

void ResourceCache::cancel_prefetches() { prefetch_generation_.fetch_add(1); }

bool ResourceCache::cancelled(bool prefetch, std::uint64_t generation) const {
    return prefetch && prefetch_generation_.load() != generation;
}

Result<std::string> ResourceCache::ensure_cached_resource(std::string_view request_path, const Resource& resource,
                                                          bool prefetch) {
    const std::uint64_t generation = begin_call(prefetch);
    return ensure_cached_resource(request_path, resource, prefetch, generation);
}

Result<std::shared_ptr<ResourceCache::KeyLock>> ResourceCache::key_lock(const std::string& key) {
    std::lock_guard guard(key_locks_mutex_);
    if (key_locks_broken_) return fail(std::string(kPoisoned));
    try {
        auto& slot = key_locks_[key];
        if (!slot) slot = std::make_shared<KeyLock>();
        return slot;
    } catch (const std::exception&) {
        key_locks_broken_ = true;
        return fail(std::string(kPoisoned));
    }
}

Result<std::string> ResourceCache::ensure_cached_resource(std::string_view request_path, const Resource& resource,
                                                          bool prefetch, std::uint64_t generation,
                                                          const CancelToken& stop) {
    if (!metadata_valid(resource)) return fail(std::string(kInvalidMetadata));
    const std::string key = prefetch ? resource.sha256 + "-prefetch" : resource.sha256;
    auto lock = WRENHOLM_TRY_TAKE(key_lock(key));

    std::unique_lock held(lock->mutex);
    if (lock->broken) return fail(std::string(kPoisoned));
    try {
        return fetch_and_store(request_path, resource, prefetch, generation, stop);
    } catch (const std::exception& fault) {
        // Whatever the fault left half done on disk is found out by the next call's verification;
        // the key stays refused, as the work under it could not be finished.
        lock->broken = true;
        return fail(std::string(kPoisoned) + " (" + fault.what() + ")");
    }
}

Result<std::string> ResourceCache::fetch_and_store(std::string_view request_path, const Resource& resource,
                                                   bool prefetch, std::uint64_t generation, const CancelToken& stop) {
    WRENHOLM_TRY(files_.create_directories(setup_.dir));
    const std::filesystem::path final_path = setup_.dir / path_from_utf8(resource.sha256);
    if (auto cached = read_cached(files_, final_path, resource); cached && verify_resource_bytes(resource, *cached)) {
        return std::move(*cached);
    }

    auto downloaded = WRENHOLM_TRY_TAKE(download_resource(request_path, resource, prefetch, generation, stop));
    if (!verify_resource_bytes(resource, downloaded)) return fail(std::string(kIntegrityMismatch));
    return store(resource, std::move(downloaded));
}

Result<std::string> ResourceCache::store(const Resource& resource, std::string bytes) {
    const std::filesystem::path final_path = setup_.dir / path_from_utf8(resource.sha256);
    auto stamp = WRENHOLM_TRY_TAKE(wall_clock_nanoseconds());
    const std::string part_name =
        resource.sha256 + "." + std::to_string(setup_.process_id) + "-" + stamp + std::string(kPartSuffix);
    const std::filesystem::path part_path = setup_.dir / path_from_utf8(part_name);

    if (auto written = write_whole(files_, part_path, bytes); !written) {
        (void)files_.remove(part_path);
        return fail(std::move(written.error()));
    }

    // Another call (a prefetch of the same file, another process) may have stored it meanwhile.
    if (auto existing = read_cached(files_, final_path, resource)) {
        if (verify_resource_bytes(resource, *existing)) {
            (void)files_.remove(part_path);
            return std::move(*existing);
        }
        (void)files_.remove(final_path);
    }

    auto renamed = files_.rename(part_path, final_path);
    if (renamed) return bytes;
    // The final file may be held open by someone who already put the right bytes there.
    const auto existing = read_cached(files_, final_path, resource);
    (void)files_.remove(part_path);
    if (existing && verify_resource_bytes(resource, *existing)) return bytes;
    return fail(std::move(renamed.error()));
}

Result<std::string> ResourceCache::download_resource(std::string_view request_path, const Resource& resource,
                                                     bool prefetch, std::uint64_t generation,
                                                     const CancelToken& stop) {
    if (cancelled(prefetch, generation)) return fail(std::string(kPrefetchCancelled));

    std::string_view download_path = request_path;
    if (resource.url) {
        if (!download_url_valid(*resource.url, resource.sha256)) return fail(std::string(kInvalidUrl));
        download_path = *resource.url;
    }

    const std::array<std::string_view, 2> hosts = {build_settings::main_host, build_settings::app_host};
    Error last_error;
    for (std::string_view host : hosts) {
        if (cancelled(prefetch, generation)) return fail(std::string(kPrefetchCancelled));
        if (stop.cancelled()) return fail(std::string(kStopped));
        auto body = download_from_host(host, download_path, resource, prefetch, generation, stop);
        if (body) return body;
        last_error = std::move(body.error());
    }
    return fail(std::move(last_error));
}

Result<std::string> ResourceCache::download_from_host(std::string_view host, std::string_view download_path,
                                                      const Resource& resource, bool prefetch,
                                                      std::uint64_t generation, const CancelToken& stop) {
    auto url = WRENHOLM_TRY_TAKE(Url::parse("https://" + std::string(host) + "/"));
    url.set_pathname(download_path);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + setup_.host_deadline;
    const auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };

    auto response = WRENHOLM_TRY_TAKE(
        http_.get({.url = url.href(),
                   .timeout = std::clamp(remaining(), std::chrono::milliseconds(1), setup_.wait_timeout),
                   .cancel = stop}));
    if (response->status() != 200) return fail(std::string(kUnavailable));

    // Never more than one byte past the expected size: enough to tell that the body is too long.
    const std::uint64_t limit = resource.size + 1;
    std::string body;
    body.reserve(static_cast<std::size_t>(limit));
    for (;;) {
        if (cancelled(prefetch, generation)) return fail(std::string(kPrefetchCancelled));
        if (stop.cancelled()) return fail(std::string(kStopped));
        if (remaining().count() <= 0) return fail(std::string(kHostTooSlow));
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBodyPiece, limit - body.size()));
        const std::size_t old_size = body.size();
        body.resize(old_size + piece);
        auto got = WRENHOLM_TRY_TAKE(response->read(std::span<char>(body.data() + old_size, piece)));
        body.resize(old_size + got);
        if (got == 0 || body.size() >= limit) break;
    }

    if (body.size() != resource.size || !digest_matches(resource, body)) return fail(std::string(kIntegrityMismatch));
    return body;
}

std::size_t ResourceCache::sweep_stale_parts() {
    auto names = files_.list(setup_.dir);
    if (!names) return 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto oldest_kept_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - setup_.stale_part_age).count();
    std::size_t removed = 0;
    for (const std::string& name : *names) {
        if (!name.ends_with(kPartSuffix)) continue;
        const std::filesystem::path path = setup_.dir / path_from_utf8(name);
        auto info = files_.info(path);
        if (!info || info->kind != FileKind::Regular || info->modified_ns >= oldest_kept_ns) continue;
        if (files_.remove(path)) ++removed;
    }
    return removed;
}

}  // namespace wrenholm
