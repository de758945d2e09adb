#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "framework/system.h"

namespace wrenholm {

// The autostart entry of one application as an XDG autostart file,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
//
// How it stands in for the Windows Run value and its StartupApproved mark:
// - the file with Type=Application and a non-empty Exec is the Run value; its Exec is the program with
//   its arguments;
// - Hidden=true or X-GNOME-Autostart-enabled=false in it is the user's "disabled" mark (the session's
//   start-up settings write these);
// - no file, or one that no session would start (another Type, no Exec), is a missing Run value.
// Files are written whole: a temporary file in the same folder, fsync, rename. Such temporary files that
// a stopped process left beside the entry go when the store is made.
class XdgAutostartStore final : public AutostartStore {
public:
    // The entry file, or the reason it cannot be named (no home folder, an unusable identifier),
    // which every operation then reports. Name is the entry's Name. Made before anything writes the
    // entry.
    XdgAutostartStore(Result<std::filesystem::path> entry_file, std::string name);

    Result<std::optional<AutostartEntry>> read() override;
    // Written as an Exec line escaped for the Desktop Entry format, so any program path and argument
    // survives.
    Result<void> write(const AutostartLaunch& launch) override;
    Result<void> remove() override;
    Result<void> clear_disabled_mark() override;

private:
    // The entry's text, or nothing when there is no entry; an unresolvable folder is an error.
    Result<std::optional<std::string>> read_text() const;

    Result<std::filesystem::path> file_;
    std::string name_;
};

}  // namespace wrenholm
