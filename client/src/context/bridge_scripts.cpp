#include "context/bridge_scripts.h"

#include "bridge_scripts_data.h"

namespace wrenholm {

std::array<std::string_view, 3> bridge_scripts() {
    return {bridge_sources::core_script, bridge_sources::process_script, bridge_sources::updater_script};
}

}  // namespace wrenholm
