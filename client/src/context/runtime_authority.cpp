#include "context/runtime_authority.h"

#include <algorithm>
#include <string>

namespace wrenholm {

namespace {

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [label](const LabelPattern& p) { return p.matches(label); });
}

bool context_matches(const AccessContext& context, const CallOrigin& origin) {
    if (std::holds_alternative<LocalContext>(context)) return origin.kind == CallOrigin::Kind::local;
    if (origin.kind != CallOrigin::Kind::remote || !origin.url) return false;
    return std::get<RemoteContext>(context).pattern->matches(*origin.url);
}

}  // namespace

bool has_local_app_scheme_and_host(const Url& url, std::string_view local_origin) {
    constexpr std::string_view separator = "://";
    if (!local_origin.starts_with(url.scheme())) return false;
    local_origin.remove_prefix(url.scheme().size());
    if (!local_origin.starts_with(separator)) return false;
    local_origin.remove_prefix(separator.size());
    return !url.host().empty() && local_origin == url.host();
}

bool is_local_app_url(const Url& url, std::string_view local_origin) {
    return !url.port() && has_local_app_scheme_and_host(url, local_origin);
}

CallOrigin CallOrigin::of_page(std::string_view page_url, std::string_view local_origin) {
    auto url = Url::parse(page_url);
    if (!url) return CallOrigin{Kind::remote, std::nullopt};
    if (is_local_app_url(*url, local_origin)) return CallOrigin{Kind::local, std::nullopt};
    return CallOrigin{Kind::remote, std::move(*url)};
}

std::vector<const AccessEntry*> RuntimeAuthority::resolve_command_access(std::string_view command_key,
                                                                          std::string_view window_label,
                                                                          std::string_view webview_label,
                                                                          const CallOrigin& origin) const {
    std::vector<const AccessEntry*> granted;
    auto found = table_.allowed_commands.find(command_key);
    if (found == table_.allowed_commands.end()) return granted;
    for (const auto& entry : found->second) {
        if (!context_matches(entry.context, origin)) continue;
        if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label)) {
            granted.push_back(&entry);
        }
    }
    return granted;
}

Result<void> RuntimeAuthority::check(std::string_view command_key, std::string_view window_label,
                                     std::string_view page_url, std::string_view local_origin) const {
    const CallOrigin origin = CallOrigin::of_page(page_url, local_origin);
    const bool own_command = !command_key.starts_with("plugin:");
    if (own_command && origin.kind == CallOrigin::Kind::local && !table_.own_command_check) return {};
    if (!resolve_command_access(command_key, window_label, window_label, origin).empty()) return {};
    return fail("Command " + std::string(command_key) + " not allowed by ACL");
}

}  // namespace wrenholm
