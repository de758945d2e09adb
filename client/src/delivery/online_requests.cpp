#include "delivery/online_requests.h"

#include <unordered_map>
#include <utility>

#include "delivery/content_types.h"
#include "delivery/resource_cache.h"
#include "framework/app.h"
#include "framework/workers.h"

namespace wrenholm {

bool is_prefetch_request(std::string_view uri) { return uri.find(kPrefetchMarker) != std::string_view::npos; }

WebResourceResponse online_answer(std::string_view request_path, std::string_view method,
                                  Result<std::string> outcome) {
    WebResourceResponse response;
    std::string body;
    if (outcome) {
        response.status = 200;
        response.reason = "OK";
        body = std::move(*outcome);
    } else {
        response.status = 503;
        response.reason = "Unavailable";
        body = std::string(kResourceUnavailableBody);
    }
    response.headers = {
        {"Content-Type", HeaderText::lasting(content_type_for_path(request_path))},
        {"Content-Length", std::to_string(body.size())},
        {"Cache-Control", "no-store"},
    };
    // A late answer's body is a stream even when empty; only HEAD goes without one.
    if (method != "HEAD") response.body = ResponseBody::kept_even_if_empty(std::move(body));
    return response;
}

// The parked requests, shared with the results on their way back so that a result arriving after
// the owner went finds nothing to answer. Loop thread only, apart from the closing token.
struct OnlineRequests::Table {
    struct Entry {
        std::unique_ptr<ResourceReply> reply;
        std::string request_path;
        std::string method;
    };

    void complete(std::uint64_t id, Result<std::string> outcome) {
        auto found = entries.find(id);
        if (found == entries.end()) return;
        Entry entry = std::move(found->second);
        entries.erase(found);
        entry.reply->respond(online_answer(entry.request_path, entry.method, std::move(outcome)));
    }

    std::unordered_map<std::uint64_t, Entry> entries;
    std::uint64_t next_id = 1;
    CancelSource closing;
};

OnlineRequests::OnlineRequests(App& app, std::shared_ptr<ResourceCache> cache)
    : app_(app),
      cache_(std::move(cache)),
      table_(std::make_shared<Table>()),
      online_(app.workers().make_executor("online", kOnlineThreads)),
      prefetch_(app.workers().make_executor("prefetch", kPrefetchThreads)) {
    // Temporary files of a process that ended mid-write would otherwise stay for good.
    online_->post([cache = cache_] { (void)cache->sweep_stale_parts(); });
}

OnlineRequests::~OnlineRequests() {
    table_->closing.cancel();
    online_->drop_pending();
    prefetch_->drop_pending();
    // Waits for the fetches under way; their results find the table gone from them.
    online_.reset();
    prefetch_.reset();
    auto entries = std::move(table_->entries);
    table_->entries.clear();
    for (auto& [id, entry] : entries) {
        entry.reply->respond(online_answer(entry.request_path, entry.method, fail("the client is closing")));
    }
}

void OnlineRequests::defer(OnlineFetch fetch, std::unique_ptr<ResourceReply> reply) {
    const std::uint64_t id = table_->next_id++;
    const std::uint64_t generation = cache_->begin_call(fetch.prefetch);
    table_->entries.emplace(id, Table::Entry{std::move(reply), fetch.request_path, fetch.method});

    Executor& executor = fetch.prefetch ? *prefetch_ : *online_;
    executor.post([app = &app_, cache = cache_, table = std::weak_ptr<Table>(table_),
                   stop = table_->closing.token(), id, generation, fetch = std::move(fetch)] {
        auto outcome = cache->ensure_cached_resource("/" + fetch.request_path, fetch.resource, fetch.prefetch,
                                                     generation, stop);
        app->post([table, id, outcome = std::move(outcome)]() mutable {
            if (auto owner = table.lock()) owner->complete(id, std::move(outcome));
        });
    });
}

std::size_t OnlineRequests::pending() const { return table_->entries.size(); }

std::uint64_t OnlineRequests::next_request_id() const { return table_->next_id; }

}  // namespace wrenholm
