#pragma once

// The runtime authority: decides, before any argument of a page command is decoded, whether the
// calling window and page may call it. The window label and the page URL come from the platform
// (the web view that sent the message), never from the message itself.
//
// The authority is immutable once built, so checks need no lock and may run on any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "context/access_table.h"
#include "context/permission_manifest.h"

namespace wrenholm {

// Where a calling page comes from: the local app origin, or a remote page with its URL.
struct CallOrigin {
    enum class Kind : std::uint8_t { local, remote };
    Kind kind = Kind::remote;
    std::optional<Url> url;  // the remote page's URL; absent when it did not parse

    // Local only on the origin that the running desktop serves (`local_origin`, as
    // Desktop::local_origin gives it: "wrenholm://localhost" on GTK, "http://wrenholm.localhost" on
    // the simulated desktop). The other form would be a page from the network on GTK, so it counts as
    // remote, like every other page, "about:blank" and unparsable URLs.
    [[nodiscard]] static CallOrigin of_page(std::string_view page_url, std::string_view local_origin);
};

// The URL is on the desktop's local origin, default port.
[[nodiscard]] bool is_local_app_url(const Url& url, std::string_view local_origin);
// The local origin's scheme and host, whatever the port: for checks that do not look at ports.
[[nodiscard]] bool has_local_app_scheme_and_host(const Url& url, std::string_view local_origin);

class RuntimeAuthority {
public:
    RuntimeAuthority(PermissionManifests manifests, ResolvedAccessTable table)
        : manifests_(manifests), table_(std::move(table)) {}

    // The entries that grant the call; empty when none does (the key is unknown, or no entry
    // matches both the origin and the window or web-view label).
    [[nodiscard]] std::vector<const AccessEntry*> resolve_command_access(std::string_view command_key,
                                                                         std::string_view window_label,
                                                                         std::string_view webview_label,
                                                                         const CallOrigin& origin) const;

    // The check the command router runs first: succeeds, or fails with
    // "Command <key> not allowed by ACL". Every window has one web view, labelled like the window.
    // `local_origin` is the origin the running desktop serves local pages on.
    [[nodiscard]] Result<void> check(std::string_view command_key, std::string_view window_label,
                                     std::string_view page_url, std::string_view local_origin) const;

    [[nodiscard]] PermissionManifests manifests() const { return manifests_; }
    [[nodiscard]] const ResolvedAccessTable& table() const { return table_; }

private:
    PermissionManifests manifests_;
    ResolvedAccessTable table_;
};

// Builds the authority from the manifests and the resolved table, both moved in.
[[nodiscard]] inline RuntimeAuthority new_runtime_authority(PermissionManifests manifests, ResolvedAccessTable table) {
    return RuntimeAuthority(manifests, std::move(table));
}

}  // namespace wrenholm
