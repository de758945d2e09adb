#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "framework/system.h"

namespace wrenholm {

// Takes an exclusive flock on the file (created with mode 0600 when absent; a symlink is refused),
// waiting without time limit. The kernel drops the lock when the holder's process ends in any way,
// so a lock left by a crashed holder passes to the next waiter, like an abandoned mutex. Errors carry
// the system's text.
Result<std::unique_ptr<LockGuard>> acquire_file_lock(const std::filesystem::path& file);

}  // namespace wrenholm
