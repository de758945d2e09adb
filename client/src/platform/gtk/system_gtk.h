#pragma once

#include <filesystem>
#include <string>

#include "platform/gtk/shell_open_gtk.h"
#include "platform/posix/system_posix.h"

namespace wrenholm {

// The System port on a Linux desktop: the POSIX pieces (start-up lock, single instance, folders,
// autostart entry, processes) with GIO opening URLs and revealing files.
class SystemGtk final : public SystemPosix {
public:
    using SystemPosix::SystemPosix;

    Result<void> open_uri(const std::string& uri) override { return shell_open_.open_uri(uri); }
    Result<void> reveal_file(const std::filesystem::path& file) override { return shell_open_.reveal_file(file); }
    // The XDG download folder, else the temporary folder, where downloads go then.
    Result<void> show_download_folder() override {
        auto folder = download_dir();
        return shell_open_.open_folder(folder && !folder->empty() ? *folder : temp_dir());
    }

private:
    ShellOpenGtk shell_open_;
};

}  // namespace wrenholm
