#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "framework/system.h"

namespace wrenholm {

// Waits for the named mutex for as long as the launch before it needs to finish starting: a time
// limit would let two launches set up at once. WAIT_ABANDONED is taken as the lock, since a launch
// that crashed mid-start must not keep every later one out. Dropping the guard releases the mutex.
Result<std::unique_ptr<LockGuard>> acquire_startup_lock_win(const std::string& name);

}  // namespace wrenholm
