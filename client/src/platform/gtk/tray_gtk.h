#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/log_sink.h"
#include "framework/menu.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/menu_gtk.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;

namespace wrenholm {

// The notification-area icon as a StatusNotifierItem (libayatana-appindicator3). The host draws it and
// its menu from what the item exports over D-Bus, so the icon travels as a PNG file in a private folder
// that the item names by its full path, and the tooltip becomes the item's title.
//
// Without a session bus there is no item to export: the tray says so once in the log and stays
// empty. Without a StatusNotifierWatcher it says so too, and the item registers when a host appears;
// meanwhile the library shows the same icon file in a legacy (XEmbed) system tray, where there is one.
class TrayGtk final : public Tray {
public:
    // icon_folder: where the icon file goes (created 0700 when missing).
    static Result<std::shared_ptr<TrayGtk>> create(const TraySpec& spec, std::shared_ptr<MenuGtk> menu,
                                                   const std::filesystem::path& icon_folder, const LogSink& log = {});
    ~TrayGtk() override;
    TrayGtk(const TrayGtk&) = delete;
    TrayGtk& operator=(const TrayGtk&) = delete;

    // Whether an item is exported on the session bus.
    [[nodiscard]] bool exported() const { return static_cast<bool>(indicator_); }
    [[nodiscard]] const std::optional<std::filesystem::path>& icon_file() const { return icon_file_; }

private:
    TrayGtk(const TraySpec& spec, std::shared_ptr<MenuGtk> menu) : Tray(spec, menu), menu_(std::move(menu)) {}

    std::shared_ptr<MenuGtk> menu_;
    // The shared session-bus connection, held for as long as the indicator: the indicator connects
    // asynchronously, and were the last reference dropped in between, it would find the shared
    // connection gone and export nothing. Declared first, so it outlives the indicator.
    GObjectRef<GDBusConnection> bus_;
    GObjectRef<AppIndicator> indicator_;
    std::optional<std::filesystem::path> icon_file_;
};

// The folder for tray icon files: "wrenholm-tray" under $XDG_RUNTIME_DIR, or under the user's cache
// folder when the session has no runtime folder.
[[nodiscard]] std::filesystem::path default_tray_icon_folder();

// Writes RGBA pixels as a PNG file into a folder of this user's (made 0700 when missing).
Result<void> write_icon_png(const IconImage& icon, const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace wrenholm
