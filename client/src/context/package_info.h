#pragma once

// What the client tells about its own package: the product name and the version it reports to the
// online front end.

#include <string>

#include "base/result.h"
#include "base/semver.h"

namespace wrenholm {

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// The client's package information; fails only if the built-in version text were not a version.
[[nodiscard]] Result<PackageInfo> make_package_info();

}  // namespace wrenholm
