/*
 * Makes random names from kRandomNameLetters, builds the hidden temporary names that
 * create_temporary_beside tries, and recognises such names when they are found in a folder.
 */
#include "base/random_name.h"

#include <random>

#include "base/path_text.h"

namespace wrenholm {

std::string random_name(std::size_t length) {
    std::random_device device;
    std::string name(length, '0');
    // Each letter takes a fresh value from std::random_device modulo the 36 letters.
    for (char& c : name) c = kRandomNameLetters[device() % kRandomNameLetters.size()];
    return name;
}

std::filesystem::path temporary_name_beside(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path name = path_from_utf8(".");
    name += path.filename().native();
    // The suffix goes through path_from_utf8 so it is appended in the native encoding: "a.txt"
    // gives something like ".a.txt.k3x9q0zb".
    name += path_from_utf8("." + random_name(kTemporaryNameLetters)).native();
    return folder / name;
}

bool is_temporary_name_beside(std::string_view name, std::string_view file_name) {
    // Testing the exact length first keeps every index below in range: for "a.txt" the name must
    // be 1 + 5 + 1 + 8 = 15 bytes.
    if (name.size() != 1 + file_name.size() + 1 + kTemporaryNameLetters) return false;
    if (name.front() != '.' || name.substr(1, file_name.size()) != file_name || name[1 + file_name.size()] != '.') {
        return false;
    }
    const std::string_view letters = name.substr(name.size() - kTemporaryNameLetters);
    return letters.find_first_not_of(kRandomNameLetters) == std::string_view::npos;
}

}  // namespace wrenholm
