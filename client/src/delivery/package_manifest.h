#pragma once

// The manifest of an overlay package ("overlay-manifest.json") as the overlay store reads it, and
// the rule every package path passes before it names a file or is looked up.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenholm {

struct PackageFile {
    std::string path;
    std::string sha256;
};

struct PackageManifest {
    std::string version;
    std::string base_version;
    std::vector<std::string> deleted;
    std::vector<PackageFile> files;
};

// One object ({"version", "base_version", optional "deleted" and "files"; other keys skipped) or
// the array form [version, base_version, deleted?, files?]; a PackageFile is {"path", "sha256"} or
// [path, sha256]. null is a wrong type everywhere. The text is read strictly (no byte-order mark,
// no repeated key, nothing after the value); errors are the reader's text.
[[nodiscard]] Result<PackageManifest> read_package_manifest(std::string_view text);

// The path itself when it is a safe relative path of the package: not empty; no NUL, "%" or "\";
// no leading "/"; no drive prefix (second byte ":"); no empty, "." or ".." segment. Nothing
// otherwise.
[[nodiscard]] std::optional<std::string> normalize_package_path(std::string_view path);

}  // namespace wrenholm
