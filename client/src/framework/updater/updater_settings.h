#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/minisign.h"
#include "base/result.h"

namespace wrenholm {

// How much of a Windows installer the user sees: "passive" (progress only, no questions),
// "basicUi" (a simple dialog) or "quiet" (nothing).
enum class InstallMode { Passive, BasicUi, Quiet };

// What the update checker is built from: the "updater" plugin settings ({"endpoints": [URL...],
// "pubkey": Base64 of a minisign public key file, "windows": {"installMode": ...}}), read once at
// start-up.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    MinisignPublicKey public_key;
    InstallMode install_mode = InstallMode::Passive;
};

// Bounds on what the endpoint and the package server may make the client hold or wait for.
struct UpdaterLimits {
    std::size_t document_bytes = 1024 * 1024;
    std::uint64_t package_bytes = 256ULL * 1024 * 1024;
    // Each wait for a response head or for body data.
    std::chrono::milliseconds wait{30000};
    // The whole check, so that a server that trickles its answer cannot keep it open.
    std::chrono::milliseconds check_deadline{60000};
};

// Endpoints must be https URLs; the key must be a minisign Ed25519 public key; an install mode, where
// one is named, one of the three (passive when none is).
[[nodiscard]] Result<UpdaterSettings> read_updater_settings(const Json& settings);

}  // namespace wrenholm
