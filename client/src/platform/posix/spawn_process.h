#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace wrenholm {

// Where a child's standard streams go and which process group it joins. A descriptor of -1 leaves
// the stream as this process has it.
struct SpawnOptions {
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Puts the child into a new process group of its own (its group id is its pid), so that it and
    // whatever it starts can be signalled together.
    bool own_process_group = false;
};

// Starts the program at `path` with exactly these arguments (argv[0] first) and this process's
// environment; no shell, no search of PATH. The child starts with no blocked signals and every
// signal at its default action, whatever this process changed. It is not waited for.
Result<pid_t> spawn_process(const std::string& path, const std::vector<std::string>& argv,
                            const SpawnOptions& options = {});

}  // namespace wrenholm
