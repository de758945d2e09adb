#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/os_error.h"
#include "base/result.h"

namespace wrenholm {

// The letters of a random name. Lower case only, since Windows names do not tell case apart.
inline constexpr std::string_view kRandomNameLetters = "0123456789abcdefghijklmnopqrstuvwxyz";

// `length` random letters of kRandomNameLetters from the system's random source: a name no other
// process guesses.
[[nodiscard]] std::string random_name(std::size_t length);

// How many random letters end a temporary name.
inline constexpr std::size_t kTemporaryNameLetters = 8;

// A name for a new file beside `path`: ".<its name>.<eight random letters or digits>" in the same
// folder, so that a rename onto `path` never leaves the file system.
[[nodiscard]] std::filesystem::path temporary_name_beside(const std::filesystem::path& path);

// Whether `name` (a name in a folder, as UTF-8) has the shape temporary_name_beside gives a file named
// `file_name`: what a process stopped between making its temporary file and renaming it leaves.
[[nodiscard]] bool is_temporary_name_beside(std::string_view name, std::string_view file_name);

// How many names a temporary file beside another tries before it gives up.
inline constexpr int kTemporaryNameAttempts = 100;

// A new file beside another and what it was opened as.
template <class Handle>
struct TemporaryFile {
    std::filesystem::path path;
    Handle handle;
};

// Makes a new temporary file beside `path` with `create_new`, which makes the file it is given only
// where no file has that name yet and answers the file's handle, std::nullopt when the name is taken,
// or an error, which ends the search. A taken name is tried again with another; when every one was
// taken, the error is the one of a name that exists.
template <class Handle, class CreateNew>
[[nodiscard]] Result<TemporaryFile<Handle>> create_temporary_beside(const std::filesystem::path& path,
                                                                    CreateNew&& create_new) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::filesystem::path name = temporary_name_beside(path);
        std::optional<Handle> made = WRENHOLM_TRY_TAKE(create_new(name));
        if (made) return TemporaryFile<Handle>{std::move(name), std::move(*made)};
    }
    return fail(os_error(EEXIST));
}

}  // namespace wrenholm
