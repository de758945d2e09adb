#include "companions/companion_routes.h"

namespace wrenholm {

// The companions' commands come with their bodies; until then these names stay unknown.
std::span<const CommandRoute> companion_command_routes() { return {}; }

}  // namespace wrenholm
