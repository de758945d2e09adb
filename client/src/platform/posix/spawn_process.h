#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace wrenholm {

// Starts the program at `path` with exactly these arguments (argv[0] first) and this process's
// environment; no shell, no search of PATH. The child starts with no blocked signals and every
// signal at its default action, whatever this process changed. It is not waited for.
Result<pid_t> spawn_process(const std::string& path, const std::vector<std::string>& argv);

}  // namespace wrenholm
