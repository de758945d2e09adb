#include "companions/companion_routes.h"

#include <array>

#include "companions/installer_confirmation.h"

namespace wrenholm {
namespace {

// confirm_installer_download answers later, yet runs on the loop: it only starts timers and worker
// tasks, so nothing in it blocks.
constexpr std::array kCompanionRoutes = {
    CommandRoute{"confirm_installer_download", CommandMode::sync, confirm_installer_download},
};

}  // namespace

std::span<const CommandRoute> companion_command_routes() { return kCompanionRoutes; }

}  // namespace wrenholm
