#include "base/unique_folder.h"

#include <random>
#include <string>
#include <system_error>

#include "base/os_error.h"

namespace wrenholm {

Result<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, std::string_view prefix) {
    static constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device device;
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) name += kLetters[device() % (sizeof kLetters - 1)];
        const std::filesystem::path folder = parent / name;
        // create_directory answers false, without an error, when the name already exists.
        if (std::filesystem::create_directory(folder, error)) return folder;
        if (error) {
            if (error.category() == std::generic_category()) return fail(os_error(error.value()));
            return fail(error.message());
        }
    }
    return fail("no free folder name in " + parent.string());
}

}  // namespace wrenholm
