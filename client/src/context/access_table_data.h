#pragma once

// The generated constant tables behind the access check. The access-table generator writes their
// definitions from client/capabilities at build time; the runtime authority compiles the window and
// origin patterns of the resolved table once, at start-up.

#include <cstdint>
#include <span>
#include <string_view>

#include "context/permission_manifest.h"

namespace wrenholm::access_data {

enum class EntryContext : std::uint8_t { local, remote };

// One grant: local pages, or pages of one remote origin ("https://" + host), in the listed windows.
struct EntryData {
    EntryContext context;
    std::string_view origin;  // empty for a local entry
    std::span<const std::string_view> windows;
};

// One command key with its grants, in the order the capabilities were resolved.
struct CommandData {
    std::string_view key;
    std::span<const EntryData> entries;
};

// The thirteen manifests, ordered by key.
[[nodiscard]] PermissionManifests permission_manifests();
// The resolved table, ordered by the bytes of the key.
[[nodiscard]] std::span<const CommandData> resolved_commands();
// The capability identifiers in the order the configuration names them.
[[nodiscard]] std::span<const std::string_view> capability_identifiers();

}  // namespace wrenholm::access_data
