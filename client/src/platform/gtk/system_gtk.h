#pragma once

#include <filesystem>
#include <string>

#include "platform/gtk/gtk_shell_open.h"
#include "platform/posix/posix_system.h"

namespace wrenholm {

// The System port on a Linux desktop: the POSIX pieces (start-up lock, single instance, folders,
// autostart entry, processes) with GIO opening URLs and revealing files.
class SystemGtk final : public PosixSystem {
public:
    using PosixSystem::PosixSystem;

    Result<void> open_uri(const std::string& uri) override { return shell_open_.open_uri(uri); }
    Result<void> reveal_file(const std::filesystem::path& file) override { return shell_open_.reveal_file(file); }

private:
    GtkShellOpen shell_open_;
};

}  // namespace wrenholm
