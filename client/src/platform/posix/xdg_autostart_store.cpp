#include "platform/posix/xdg_autostart_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "framework/leftover_copies.h"
#include "platform/posix/desktop_entry.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/small_file.h"
#include "platform/posix/unique_fd.h"

namespace wrenholm {

namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";
constexpr std::string_view kHiddenKey = "Hidden";
constexpr std::string_view kEnabledKey = "X-GNOME-Autostart-enabled";
// An autostart entry is a few hundred bytes; anything far larger is not ours to read whole.
constexpr std::size_t kMaxEntryBytes = 1 << 20;

// The file's bytes, or nothing when it does not exist.
Result<std::optional<std::string>> read_entry_file(const std::filesystem::path& path) {
    return read_small_file(path, kMaxEntryBytes);
}

// Replaces the file whole, so that a crash leaves either the old entry or the new one. The temporary
// name does not end in ".desktop", so a session that watches the folder never picks up a half file.
Result<void> write_entry_file(const std::filesystem::path& path, std::string_view content) {
    WRENHOLM_TRY(create_parent_folder(path));
    return write_file_atomically(path, content, 0644);
}

}  // namespace

XdgAutostartStore::XdgAutostartStore(Result<std::filesystem::path> entry_file, std::string name)
    : file_(std::move(entry_file)), name_(std::move(name)) {
    // A replacement stopped half-way leaves its temporary copy beside the entry for good. The store is
    // made once for its entry, on the entry's first use (the menu reads it at start), so before this
    // process writes it; no other client writes it, and the session's own tools name their copies
    // otherwise.
    if (file_) {
        FileSystemPosix files;
        remove_leftover_copies(files, *file_);
    }
}

Result<std::optional<std::string>> XdgAutostartStore::read_text() const {
    if (!file_) {
        return fail(file_.error());
    }
    return read_entry_file(*file_);
}

Result<std::optional<AutostartEntry>> XdgAutostartStore::read() {
    auto text = WRENHOLM_TRY_TAKE(read_text());
    if (!text) {
        return std::optional<AutostartEntry>();
    }
    bool in_main_group = false;
    std::optional<std::string> exec;
    std::optional<std::string> type;
    bool hidden = false;
    bool enabled = true;
    for (const std::string_view raw : split_lines(*text)) {
        const DesktopLine line = parse_desktop_line(raw);
        if (line.kind == DesktopLine::Kind::Group) {
            in_main_group = line.name == kMainGroup;
        } else if (line.kind == DesktopLine::Kind::Entry && in_main_group) {
            if (line.name == "Exec") {
                exec = unescape_desktop_value(line.value);
            } else if (line.name == "Type") {
                type = unescape_desktop_value(line.value);
            } else if (line.name == kHiddenKey) {
                hidden = parse_desktop_bool(line.value).value_or(false);
            } else if (line.name == kEnabledKey) {
                enabled = parse_desktop_bool(line.value).value_or(true);
            }
        }
    }
    if (!exec || exec->empty() || type != "Application") {
        return std::optional<AutostartEntry>();
    }
    AutostartEntry entry;
    // An Exec line the format cannot split still names something the session would try to start.
    auto argv = parse_desktop_exec_line(*exec);
    if (argv && !argv->empty()) {
        entry.launch.program = argv->front();
        entry.launch.arguments.assign(argv->begin() + 1, argv->end());
    } else {
        entry.launch.program = *exec;
    }
    entry.disabled_by_user = hidden || !enabled;
    return std::optional<AutostartEntry>(std::move(entry));
}

Result<void> XdgAutostartStore::write(const AutostartLaunch& launch) {
    if (!file_) {
        return fail(file_.error());
    }
    if (launch.program.empty()) {
        return fail("an autostart entry needs a program");
    }
    std::vector<std::string> argv{launch.program};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    std::string content;
    content += "[Desktop Entry]\n";
    content += "Type=Application\n";
    content += "Name=" + escape_desktop_value(name_) + "\n";
    content += "Exec=" + escape_desktop_value(desktop_exec_line(argv)) + "\n";
    content += std::string(kEnabledKey) + "=true\n";
    return write_entry_file(*file_, content);
}

Result<void> XdgAutostartStore::remove() {
    if (!file_) {
        return fail(file_.error());
    }
    if (::unlink(file_->c_str()) != 0 && errno != ENOENT) {
        return fail(last_os_error());
    }
    return {};
}

Result<void> XdgAutostartStore::clear_disabled_mark() {
    auto text = WRENHOLM_TRY_TAKE(read_text());
    if (!text) {
        return {};
    }
    std::string rewritten;
    bool changed = false;
    bool in_main_group = false;
    for (const std::string_view raw : split_lines(*text)) {
        const DesktopLine line = parse_desktop_line(raw);
        if (line.kind == DesktopLine::Kind::Group) {
            in_main_group = line.name == kMainGroup;
        } else if (line.kind == DesktopLine::Kind::Entry && in_main_group) {
            if (line.name == kHiddenKey && parse_desktop_bool(line.value) == true) {
                changed = true;
                continue;
            }
            if (line.name == kEnabledKey && parse_desktop_bool(line.value) == false) {
                changed = true;
                rewritten += std::string(kEnabledKey) + "=true\n";
                continue;
            }
        }
        rewritten.append(raw);
        rewritten.push_back('\n');
    }
    if (!changed) {
        return {};
    }
    return write_entry_file(*file_, rewritten);
}

}  // namespace wrenholm
