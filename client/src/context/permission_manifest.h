#pragma once

// The permission manifests: for each module of page commands, the permissions that a capability may
// grant. They are constant tables made by the access-table generator from client/capabilities; the
// records view that data in place, so nothing is built or copied at start-up.

#include <optional>
#include <span>
#include <string_view>

namespace wrenholm {

// Allows and/or denies a list of commands of its module. No permission of this client carries a
// description, a scope, a platform list or a version, so those fields are left out.
struct Permission {
    std::string_view identifier;
    std::span<const std::string_view> commands_allowed;
    std::span<const std::string_view> commands_denied;
    std::optional<std::string_view> description;
};

// A named group of permission references. A member may name another manifest's permission or set
// ("core:path:default"): the manifest key is split off at the last colon, because keys such as
// "core:path" hold colons themselves.
struct PermissionSet {
    std::string_view identifier;
    std::string_view description;
    std::span<const std::string_view> members;
};

struct PermissionManifest {
    std::string_view key;
    std::optional<PermissionSet> default_set;
    // Ordered by the bytes of their identifiers.
    std::span<const Permission> permissions;

    [[nodiscard]] const Permission* find_permission(std::string_view identifier) const;
};

// Every manifest, ordered by the bytes of its key ("__app-acl__" before "core" before "core:app").
using PermissionManifests = std::span<const PermissionManifest>;

[[nodiscard]] const PermissionManifest* find_manifest(PermissionManifests manifests, std::string_view key);

}  // namespace wrenholm
