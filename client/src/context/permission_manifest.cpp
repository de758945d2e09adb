#include "context/permission_manifest.h"

#include <algorithm>

namespace wrenholm {

const Permission* PermissionManifest::find_permission(std::string_view identifier) const {
    auto it = std::ranges::lower_bound(permissions, identifier, {}, &Permission::identifier);
    return it != permissions.end() && it->identifier == identifier ? &*it : nullptr;
}

const PermissionManifest* find_manifest(PermissionManifests manifests, std::string_view key) {
    auto it = std::ranges::lower_bound(manifests, key, {}, &PermissionManifest::key);
    return it != manifests.end() && it->key == key ? &*it : nullptr;
}

}  // namespace wrenholm
