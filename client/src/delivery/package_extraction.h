#pragma once

// Unpacking an overlay package into "staging" under strict limits, and checking what landed
// against the manifest the package brought along. Every failure is one error text that the update
// job passes on to the page; nothing is logged and nothing already written is removed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "delivery/package_manifest.h"
#include "framework/file_system.h"

namespace wrenholm {

inline constexpr std::uint64_t kPackageEntryLimit = 4000;

// One written file: its normalised package path and the lower-case hex SHA-256 of the bytes read
// back from disk. In archive order; the root manifest and folder entries are not recorded.
struct ExtractedFile {
    std::string path;
    std::string sha256;

    friend bool operator==(const ExtractedFile&, const ExtractedFile&) = default;
};
using ExtractionRecord = std::vector<ExtractedFile>;

// Unpacks the archive into `staging` (which exists). At most 4,000 entries; the declared
// uncompressed sizes of the files add up to at most 128 MiB, and no entry yields more than it
// declares. Only regular files and folders are created, and what was written is durable (one
// sync of the file system) before this returns, so that the folder can be swapped in as it is.
[[nodiscard]] Result<ExtractionRecord> extract_update_package(FileSystem& files, std::string_view package,
                                                              const std::filesystem::path& staging);

// Checks the staged files against "overlay-manifest.json" in `staging` and returns that manifest
// as it was read: versions, removed paths, and every listed file present with its digest, and no
// file written that the manifest does not list.
[[nodiscard]] Result<PackageManifest> verify_staged_package(FileSystem& files, const std::filesystem::path& staging,
                                                            std::string_view version, std::string_view base_version,
                                                            ExtractionRecord record);

// A new text with the ASCII capitals lowered; every other byte as it was.
[[nodiscard]] std::string lowercase_ascii(std::string_view text);

}  // namespace wrenholm
