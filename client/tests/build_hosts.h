#pragma once

// The maker's hosts and the application's id as this build sets them, for tests that compare URLs,
// paths and log lines made from them.

#include <string>
#include <string_view>

#include "build_settings.h"

namespace wrenholm::testing {

inline std::string main_host() { return std::string(build_settings::main_host); }
inline std::string app_host() { return std::string(build_settings::app_host); }
// The domain both hosts share: the main host without its first label.
inline std::string maker_domain() {
    const std::string host = main_host();
    return host.substr(host.find('.') + 1);
}
// "https://" and the host, followed by `rest` (a path, a port, a query, or nothing).
inline std::string main_host_url(std::string_view rest) { return "https://" + main_host() + std::string(rest); }
inline std::string app_host_url(std::string_view rest) { return "https://" + app_host() + std::string(rest); }
inline std::string first_share_host() { return std::string(build_settings::share_host_first); }
inline std::string second_share_host() { return std::string(build_settings::share_host_second); }
inline std::string app_id() { return std::string(build_settings::app_identifier); }
inline std::string startup_lock_name() { return std::string(build_settings::startup_lock_name); }

}  // namespace wrenholm::testing
