#include "platform/gtk/shell_open_gtk.h"

#include <gio/gio.h>

#include "platform/gtk/gobject_ref.h"

namespace wrenholm {
namespace {

Result<std::string> file_uri(const std::filesystem::path& path) {
    GError* raw = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    GErrorOwner error(raw);
    if (!uri) return fail("cannot name " + path.string() + " as a URI: " + error_text(error.get(), "not an absolute path"));
    return std::string(uri.get());
}

bool show_in_file_manager(const std::string& uri) {
    GObjectRef<GDBusConnection> bus = GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    const char* uris[] = {uri.c_str(), nullptr};
    // The call sinks the floating parameters.
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    return static_cast<bool>(reply);
}

}  // namespace

Result<void> ShellOpenGtk::open_uri(const std::string& uri) {
    GError* raw = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw) != FALSE;
    GErrorOwner error(raw);
    if (!launched) return fail("cannot open " + uri + ": " + error_text(error.get(), "no program handles it"));
    return {};
}

Result<void> ShellOpenGtk::open_folder(const std::filesystem::path& folder) {
    auto uri = WRENHOLM_TRY_TAKE(file_uri(folder));
    return open_uri(uri);
}

Result<void> ShellOpenGtk::reveal_file(const std::filesystem::path& file) {
    auto uri = WRENHOLM_TRY_TAKE(file_uri(file));
    if (show_in_file_manager(uri)) return {};
    auto folder =
        WRENHOLM_TRY_TAKE(file_uri(file.parent_path().empty() ? std::filesystem::path("/") : file.parent_path()));
    return open_uri(folder);
}

}  // namespace wrenholm
