#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace wrenholm::fuzz {

void property_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

Scratch& Scratch::instance() {
    static Scratch scratch;
    return scratch;
}

Scratch::Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wrenholm-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

// The folder goes with the process when it exits normally, also when the engine ends the run: the
// instance is a function-local static, destroyed at exit.
Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void Scratch::clear() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
        std::filesystem::remove_all(entry.path(), error);
        FUZZ_CHECK(!error);
    }
}

FolderSnapshot snapshot_folder(const std::filesystem::path& folder) {
    FolderSnapshot snapshot;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto relative = it->path().lexically_relative(folder).string();
        const auto status = it->symlink_status(error);
        if (std::filesystem::is_directory(status)) {
            snapshot[relative] = "/";
        } else if (std::filesystem::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            snapshot[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            snapshot[relative] = "?";
        }
    }
    FUZZ_CHECK(!error);
    return snapshot;
}

void check_unchanged(const FolderSnapshot& before, const FolderSnapshot& after, const char* what) {
    if (before == after) return;
    std::fprintf(stderr, "%s changed the folder:\n", what);
    for (const auto& [path, content] : before) {
        const auto found = after.find(path);
        if (found == after.end()) std::fprintf(stderr, "  removed %s\n", path.c_str());
        else if (found->second != content) std::fprintf(stderr, "  changed %s (%zu -> %zu bytes)\n", path.c_str(), content.size(), found->second.size());
    }
    for (const auto& [path, content] : after) {
        if (!before.contains(path)) std::fprintf(stderr, "  added %s (%zu bytes)\n", path.c_str(), content.size());
    }
    property_failed(what, __FILE__, __LINE__);
}

bool stays_inside(std::string_view relative) {
    const std::filesystem::path path{std::string(relative)};
    if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    int depth = 0;
    for (const auto& part : path) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return depth > 0;
}

}  // namespace wrenholm::fuzz
