#include "delivery/asset_responder.h"

namespace wrenholm {

void respond_to_web_resource(AssetResponder& /*responder*/, const WebResourceRequest& /*request*/,
                             std::unique_ptr<ResourceReply> reply) {
    reply->pass_to_network();
}

}  // namespace wrenholm
