#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace wrenholm {

// Opening things with the user's own programs, for the System port. Both start programs through GIO with
// an argument vector, never through a shell, so nothing in a URL or a file name is ever interpreted.
class ShellOpenGtk final {
public:
    // Opens a URL with the default handler of its scheme (the browser for https).
    Result<void> open_uri(const std::string& uri);
    // Shows a file selected in the file manager (org.freedesktop.FileManager1.ShowItems on the session
    // bus); where no file manager answers that, opens the folder that holds it.
    Result<void> reveal_file(const std::filesystem::path& file);
    // Opens a folder with the file manager the user chose.
    Result<void> open_folder(const std::filesystem::path& folder);
};

}  // namespace wrenholm
