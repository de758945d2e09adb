/*
 * Creates a new folder under a parent by trying the prefix plus six random characters, up to 100
 * times. A name that create_directory actually creates belongs to this caller alone.
 */
#include "base/unique_folder.h"

#include <string>
#include <system_error>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/random_name.h"

namespace wrenholm {

Result<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, std::string_view prefix) {
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = parent / path_from_utf8(std::string(prefix) + random_name(6));
        // create_directory answers false, without an error, when the name already exists.
        if (std::filesystem::create_directory(folder, error)) return folder;
        if (error) {
            // Only generic-category errors are mapped through os_error; any other category is
            // reported by its message text.
            if (error.category() == std::generic_category()) return fail(os_error(error.value()));
            return fail(error.message());
        }
    }
    return fail("no free folder name in " + utf8_from_path(parent));
}

}  // namespace wrenholm
