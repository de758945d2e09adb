#pragma once

// What the client tells about its own package: the product name and the version it reports to the
// online front end.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// A semantic version (semver.org 2.0.0): major.minor.patch with optional pre-release and build parts.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty: none
    std::string build;        // empty: none

    [[nodiscard]] static Result<SemanticVersion> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;

    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// The client's package information; fails only if the built-in version text were not a version.
[[nodiscard]] Result<PackageInfo> make_package_info();

}  // namespace wrenholm
