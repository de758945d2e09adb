#pragma once

// A folder of a test's own and a way to put files into it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "base/unique_folder.h"

namespace wrenholm::test {

// A fresh folder, removed with its contents: under /tmp on POSIX (short, so socket paths fit), in
// the system's temporary folder elsewhere.
class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        const std::filesystem::path parent = std::filesystem::temp_directory_path();
#else
        const std::filesystem::path parent = "/tmp";
#endif
        auto made = create_unique_folder(parent, "wrenholm-test-");
        if (!made) std::abort();
        path_ = *made;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Creates a sub-folder with the given mode bits and returns it.
    std::filesystem::path make_dir(const std::string& name, unsigned mode = 0700) const {
        const auto dir = path_ / name;
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, static_cast<std::filesystem::perms>(mode));
        return dir;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace wrenholm::test
