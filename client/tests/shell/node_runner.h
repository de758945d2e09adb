#pragma once

// Runs a JavaScript file with node and returns what it printed (standard output and error).

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "base/unique_folder.h"

namespace wrenholm::testing {

// Whether the system's command interpreter finds the program.
inline bool program_available(const std::string& program) {
#ifdef _WIN32
    return std::system((program + " --version >NUL 2>&1").c_str()) == 0;
#else
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

inline bool node_available() { return program_available("node"); }

struct NodeRun {
    int exit_code = -1;
    std::string output;
};

// Runs a command line of the test's own making and collects what it printed.
inline NodeRun run_captured(const std::string& command) {
    NodeRun run;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
        const int status = pclose(pipe);
#ifdef _WIN32
        run.exit_code = status;  // the command's own exit code
#else
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }
    return run;
}

// The files are written into a fresh folder; the first one is run.
inline NodeRun run_node(const std::vector<std::pair<std::string, std::string>>& files) {
    const auto made = create_unique_folder(std::filesystem::temp_directory_path(), "wrenholm-node-");
    if (!made) return {};
    const std::filesystem::path dir = *made;
    for (const auto& [name, content] : files) {
        std::ofstream out(dir / name, std::ios::binary);
        out << content;
    }
    NodeRun run = run_captured("node " + (dir / files.front().first).string() + " 2>&1");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return run;
}

}  // namespace wrenholm::testing
