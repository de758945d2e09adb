#include "base/random_name.h"

#include <random>

#include "base/path_text.h"

namespace wrenholm {

std::string random_name(std::size_t length) {
    static constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::string name(length, '0');
    for (char& c : name) c = kLetters[device() % (sizeof kLetters - 1)];
    return name;
}

std::filesystem::path temporary_name_beside(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path name = path_from_utf8(".");
    name += path.filename().native();
    name += path_from_utf8("." + random_name(8)).native();
    return folder / name;
}

}  // namespace wrenholm
