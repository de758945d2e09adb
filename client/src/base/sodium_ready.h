#pragma once

namespace wrenholm {

// libsodium picks its fastest code paths once, before the first hash or signature check; calling
// this again costs nothing. Without it nothing can be hashed or verified, so a failure aborts.
void require_sodium();

}  // namespace wrenholm
