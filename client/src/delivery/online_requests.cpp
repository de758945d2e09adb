#include "delivery/online_requests.h"

namespace wrenholm {

bool is_prefetch_request(std::string_view uri) { return uri.find(kPrefetchMarker) != std::string_view::npos; }

}  // namespace wrenholm
