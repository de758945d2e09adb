#pragma once

// What the fuzz targets share: the entry point they define, a check that stops the run with a
// report when a property of a reader does not hold, a private scratch folder, and a snapshot of a
// folder's contents to prove that a refused input left the disk as it was.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace wrenholm::fuzz {

[[noreturn]] void property_failed(const char* condition, const char* file, int line);

// The input as text; readers take bytes of any value.
[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own, made on first use, emptied (not removed) by clear().
class Scratch {
public:
    static Scratch& instance();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // Removes everything in the folder.
    void clear() const;

private:
    Scratch();
    std::filesystem::path path_;
};

// Every entry under a folder: its relative path, and for a regular file its bytes, for a folder
// "/", for anything else "?".
using FolderSnapshot = std::map<std::string, std::string>;
[[nodiscard]] FolderSnapshot snapshot_folder(const std::filesystem::path& folder);
// Stops with a report of what differs when two snapshots are not the same.
void check_unchanged(const FolderSnapshot& before, const FolderSnapshot& after, const char* what);

// Whether a relative path (as a reader would join it to a folder) stays inside that folder.
[[nodiscard]] bool stays_inside(std::string_view relative);

}  // namespace wrenholm::fuzz

// Not an assertion: it holds in every build, and a failure is a finding with its input.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::wrenholm::fuzz::property_failed(#condition, __FILE__, __LINE__))
