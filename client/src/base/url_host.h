#pragma once

// The hosts of URLs: domains (ASCII only), IPv4 and IPv6 addresses, opaque hosts. Internal to the URL
// modules.

#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm::url_host {

// The serialised host of `in` (still percent-encoded as it stood in the URL), or the reason it is none.
Result<std::string> parse_host(std::string_view in, bool is_opaque);

}  // namespace wrenholm::url_host
