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

private:
    ShellOpenGtk shell_open_;
};

}  // namespace wrenholm
