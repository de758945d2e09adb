#include "context/app_context.h"

#include "context/access_table_data.h"
#include "context/bridge_scripts.h"

namespace wrenholm {

Result<void> build_app_context(std::optional<AppContext>& slot, BuiltinAssets assets) {
    AppConfig config = make_app_config();
    BuiltinAssetProvider provider(assets);
    auto package_info = WRENHOLM_TRY_TAKE(make_package_info());
    auto table = WRENHOLM_TRY_TAKE(build_resolved_access_table(access_data::resolved_commands()));
    slot.emplace(AppContext{
        .config = std::move(config),
        .package_info = std::move(package_info),
        .default_window_icon = default_window_icon(),
        .runtime_authority = new_runtime_authority(access_data::permission_manifests(), std::move(table)),
        .assets = std::move(provider),
        .bridge_scripts = bridge_scripts(),
    });
    return {};
}

}  // namespace wrenholm
