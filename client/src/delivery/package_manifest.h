#pragma once

// The manifest of an overlay package ("overlay-manifest.json") as the overlay store reads it, and
// the rule every package path passes before it names a file or is looked up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenholm {

// The manifest's own name at the root of a package and of a version folder.
inline constexpr std::string_view kPackageManifestFile = "overlay-manifest.json";
// The uncompressed sizes of a package add up to at most this; no file of a package, its manifest
// included, is larger.
inline constexpr std::uint64_t kPackageSizeLimit = 134217728;

struct PackageFile {
    std::string path;
    std::string sha256;

    friend bool operator==(const PackageFile&, const PackageFile&) = default;
};

struct PackageManifest {
    std::string version;
    std::string base_version;
    std::vector<std::string> deleted;
    std::vector<PackageFile> files;

    friend bool operator==(const PackageManifest&, const PackageManifest&) = default;
};

// One object ({"version", "base_version", optional "deleted" and "files"; other keys skipped) or
// the array form [version, base_version, deleted?, files?]; a PackageFile is {"path", "sha256"} or
// [path, sha256]. null is a wrong type everywhere. The text is read strictly (no byte-order mark,
// no repeated key, nothing after the value); errors are the reader's text.
[[nodiscard]] Result<PackageManifest> read_package_manifest(std::string_view text);

// The compact form: one object with "version", "base_version", "deleted" and "files" (each file
// as "path" then "sha256"), no white space, values exactly as the record holds them.
[[nodiscard]] std::string write_package_manifest(const PackageManifest& manifest);

// The path itself when it is a safe relative path of the package: not empty; no NUL, "%" or "\";
// no leading "/"; no drive prefix (second byte ":"); no empty, "." or ".." segment. Nothing
// otherwise.
[[nodiscard]] std::optional<std::string> normalize_package_path(std::string_view path);

}  // namespace wrenholm
