#pragma once

#include <string>
#include <vector>

namespace wrenholm {

// This process's arguments as the C runtime would split its command line (program path first).
[[nodiscard]] std::vector<std::string> process_arguments_win();
// The working directory, or "" when it cannot be read.
[[nodiscard]] std::string current_directory_win();

}  // namespace wrenholm
