#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "framework/system.h"

namespace wrenholm {

// Creates or opens the named mutex and waits for it without time limit. A mutex abandoned by a
// process that died holding it counts as held: the system hands it to the next waiter. Dropping the
// guard releases and closes the mutex; a process that ends while holding it abandons it.
Result<std::unique_ptr<LockGuard>> acquire_startup_lock_win(const std::string& name);

}  // namespace wrenholm
