#pragma once

// The resource responder on its own: an overlay in a test folder, an embedded table made in the
// test, and replies that record what became of each request.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "delivery/asset_responder.h"
#include "delivery/overlay_fixture.h"
#include "shell/test_asset_table.h"

namespace wrenholm::testing {

struct RecordedReply {
    enum class State { Dropped, Responded, Network };
    State state = State::Dropped;
    WebResourceResponse response;
};

class RecordingReply final : public ResourceReply {
public:
    explicit RecordingReply(std::shared_ptr<RecordedReply> record) : record_(std::move(record)) {}
    void respond(WebResourceResponse response) override {
        record_->state = RecordedReply::State::Responded;
        record_->response = std::move(response);
    }
    void pass_to_network() override { record_->state = RecordedReply::State::Network; }

private:
    std::shared_ptr<RecordedReply> record_;
};

// The header lines as they go on the wire, each ended by CR LF.
inline std::string header_block(const HeaderList& headers) {
    std::string block;
    for (const auto& [name, value] : headers) block.append(name.view()).append(": ").append(value.view()).append("\r\n");
    return block;
}

inline std::string main_url(std::string_view path) { return "https://" + std::string(build_settings::main_host) + "/" + std::string(path); }

class ResponderFixture : public OverlayFixture {
protected:
    struct Deferred {
        OnlineFetch fetch;
        std::unique_ptr<ResourceReply> reply;
    };

    void SetUp() override {
        OverlayFixture::SetUp();
        overlay = init("3.0.10");
    }

    // The embedded front end (absolute keys), the release set and the embedded manifest's bytes.
    void embed(const std::map<std::string, std::string>& embedded, std::vector<std::string> release,
               std::optional<std::string> manifest = std::nullopt) {
        table = std::make_unique<TestAssetTable>(embedded);
        responder.assets = table->assets();
        responder.release_set = {release.begin(), release.end()};
        responder.overlay = overlay;
        responder.embedded_manifest = manifest ? parse_resource_manifest(*manifest) : std::nullopt;
        connect_seams();
    }

    void connect_seams() {
        responder.defer_online = [this](OnlineFetch fetch, std::unique_ptr<ResourceReply> reply) {
            deferred.push_back(Deferred{std::move(fetch), std::move(reply)});
        };
        responder.cancel_prefetches = [this] { ++cancels; };
    }

    // A file of the installed overlay version: the store lists "current" again, as an install does.
    void put_overlay_file(std::string_view path, std::string_view content) const {
        write_file(root() / "current" / path, content);
        reload_current_files(*overlay);
    }

    std::shared_ptr<RecordedReply> ask(std::string method, std::string uri) {
        auto record = std::make_shared<RecordedReply>();
        respond_to_web_resource(responder, WebResourceRequest{std::move(method), std::move(uri), {}},
                                std::make_unique<RecordingReply>(record));
        return record;
    }

    std::shared_ptr<Overlay> overlay;
    std::unique_ptr<TestAssetTable> table;
    AssetResponder responder;
    std::vector<Deferred> deferred;
    int cancels = 0;
};

}  // namespace wrenholm::testing
