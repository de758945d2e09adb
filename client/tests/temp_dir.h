#pragma once

// A folder of a test's own and a way to put files into it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace wrenholm::test {

// A fresh folder under /tmp (short, so socket paths fit), removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/wrenholm-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Creates a sub-folder with the given mode and returns it.
    std::filesystem::path make_dir(const std::string& name, mode_t mode = 0700) const {
        const auto dir = path_ / name;
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), mode);
        return dir;
    }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace wrenholm::test
