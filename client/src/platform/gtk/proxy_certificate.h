#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace wrenholm {

// A self-signed certificate and its private key, both PEM, made in memory for the hosts whose
// connections the loopback proxy ends itself. It is never written to disk: each start makes a new one,
// and the web context trusts exactly this certificate for exactly these hosts.
struct ProxyCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

[[nodiscard]] Result<ProxyCertificate> make_proxy_certificate(const std::vector<std::string>& hosts);

}  // namespace wrenholm
