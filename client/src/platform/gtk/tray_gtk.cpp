#include "platform/gtk/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "base/os_error.h"
#include "platform/gtk/adapter_log.h"
#include "platform/posix/private_folder.h"

namespace wrenholm {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Icon names travel in D-Bus properties and name files: keep them to a portable alphabet.
std::string icon_name_for(const std::string& tray_id) {
    std::string name = plain_file_name_part(tray_id);
    if (name.empty()) name = "tray";
    return name + "-" + std::to_string(static_cast<long>(getpid()));
}

Result<void> check_icon(const IconImage& icon) {
    constexpr std::uint32_t kMaxSide = 4096;
    if (icon.width == 0 || icon.height == 0 || icon.width > kMaxSide || icon.height > kMaxSide ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
        return fail("the tray icon's pixels do not match its size");
    }
    return {};
}

enum class TrayHost { NoBus, NoWatcher, Present };

TrayHost probe_tray_host(GObjectRef<GDBusConnection>& bus, std::string& detail) {
    GError* raw = nullptr;
    bus = GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorOwner error(raw);
    if (!bus) {
        detail = error_text(error.get(), "unknown error");
        return TrayHost::NoBus;
    }
    raw = nullptr;
    // The call sinks the floating parameters.
    const GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner",
                                                        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw));
    error.reset(raw);
    if (!reply) {
        detail = error_text(error.get(), "unknown error");
        return TrayHost::NoWatcher;
    }
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE ? TrayHost::Present : TrayHost::NoWatcher;
}

}  // namespace

std::filesystem::path default_tray_icon_folder() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path base = runtime != nullptr && runtime[0] == '/' ? runtime : g_get_user_cache_dir();
    return base / "wrenholm-tray";
}

Result<void> write_icon_png(const IconImage& icon, const std::filesystem::path& folder, const std::filesystem::path& file) {
    WRENHOLM_TRY(check_icon(icon));
    WRENHOLM_TRY(ensure_private_folder(folder, getuid(), "the tray icon folder"));
    GObjectRef<GdkPixbuf> pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
        static_cast<int>(icon.width * 4), nullptr, nullptr));
    // Written under another name first: a tray host reading the icon never sees half a file.
    const std::filesystem::path partial = file.string() + ".partial";
    GError* raw = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf.get(), partial.c_str(), "png", &raw, nullptr) != FALSE;
    GErrorOwner error(raw);
    if (!saved) {
        std::remove(partial.c_str());
        return fail("cannot write the tray icon: " + error_text(error.get(), "unknown error"));
    }
    if (std::rename(partial.c_str(), file.c_str()) != 0) {
        const int code = errno;
        std::remove(partial.c_str());
        return fail(os_error(code).prefixed("cannot write the tray icon"));
    }
    return {};
}

Result<std::shared_ptr<TrayGtk>> TrayGtk::create(const TraySpec& spec, std::shared_ptr<MenuGtk> menu,
                                                 const std::filesystem::path& icon_folder, const LogSink& log) {
    if (spec.icon) {
        WRENHOLM_TRY(check_icon(*spec.icon));
    }
    std::shared_ptr<TrayGtk> tray(new TrayGtk(spec, std::move(menu)));
    std::string detail;
    const TrayHost host = probe_tray_host(tray->bus_, detail);
    if (host == TrayHost::NoBus) {
        write_log_line(log, "tray \"" + spec.id + "\": no D-Bus session bus (" + detail + "); the tray icon is not shown");
        return tray;
    }
    if (host == TrayHost::NoWatcher) {
        write_log_line(log, "tray \"" + spec.id +
                                "\": no StatusNotifierWatcher on the session bus; the icon appears when a tray host starts");
    }

    const std::string icon_name = icon_name_for(spec.id);
    if (spec.icon) {
        const std::filesystem::path file = icon_folder / (icon_name + ".png");
        WRENHOLM_TRY(write_icon_png(*spec.icon, icon_folder, file));
        tray->icon_file_ = file;
    }
    // A left click on a StatusNotifierItem is the host's to handle: with an item that only exports a
    // menu, hosts open that menu on either button, whatever TraySpec::menu_on_left_click says.
    //
    // The icon goes by its file's full path, never as a name in an icon theme path: without a
    // StatusNotifierWatcher the library falls back to a legacy (XEmbed) status icon, and with a theme
    // path set, that fallback looks for it in GTK's icon search path with a loop that reads past the
    // end of the array (libayatana-appindicator 0.5.92), which now and then crashed the client started
    // with no tray host. Given a full path it loads the icon from the file and leaves the search path
    // alone; a StatusNotifierItem host gets the full path as the item's icon name.
    const std::string icon = tray->icon_file_ ? tray->icon_file_->string() : std::string();
    tray->indicator_ = GObjectRef<AppIndicator>::adopt(
        app_indicator_new(spec.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!tray->indicator_) return fail("the tray icon could not be created");
    AppIndicator* indicator = tray->indicator_.get();
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    if (tray->menu_) app_indicator_set_menu(indicator, tray->menu_->native());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

TrayGtk::~TrayGtk() {
    if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator_.reset();
    if (icon_file_) std::remove(icon_file_->c_str());
}

}  // namespace wrenholm
