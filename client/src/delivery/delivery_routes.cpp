#include "delivery/delivery_routes.h"

namespace wrenholm {

// The overlay commands come with the update job; until then these names stay unknown.
std::span<const CommandRoute> delivery_command_routes() { return {}; }

}  // namespace wrenholm
