#include "context/package_info.h"

#include "build_settings.h"

namespace wrenholm {

Result<PackageInfo> make_package_info() {
    auto version = parse_semver(build_settings::package_version);
    if (!version) return fail(version.error().prefixed("package version"));
    return PackageInfo{
        .name = "萤石课苑",
        .version = std::move(*version),
        .authors = "",
        .description = "",
        .package_name = "wrenholm-launcher",
    };
}

}  // namespace wrenholm
