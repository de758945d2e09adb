// The resolved access table and the permission manifests against a transcription of the client's
// grants, written here by hand and independent of the data files the build generates them from.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "context/access_table.h"
#include "context/access_table_data.h"
#include "context/permission_manifest.h"

namespace wrenholm {
namespace {

using Lines = std::vector<std::string>;

std::string main_origin() { return "https://" + std::string(build_settings::main_host); }
std::string app_origin() { return "https://" + std::string(build_settings::app_host); }

// One entry as text: "local[main,mini]" or "https://host[main]".
std::string local(const std::string& windows) { return "local[" + windows + "]"; }
const std::string L4 = local("line-selector,main,mini,picker");
const std::string tools = local("classroom-tools");
const std::string widget = local("mini,picker");

Lines r2() { return {main_origin() + "[main]", app_origin() + "[main]"}; }

Lines join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::map<std::string, Lines> expected_table() {
    std::map<std::string, Lines> table = {
        {"cancel_client_line", {L4}},
        {"classroom_tools_close", r2()},
        {"classroom_tools_command", {tools}},
        {"classroom_tools_open", r2()},
        {"classroom_tools_publish", r2()},
        {"classroom_tools_pulse_ack", r2()},
        {"classroom_tools_show_main", r2()},
        {"classroom_tools_snapshot", {tools}},
        {"confirm_installer_download", r2()},
        {"get_client_line", {L4}},
        {"load_widget_image", {widget}},
        {"move_widget_by", {widget}},
        {"overlay_apply", r2()},
        {"overlay_mark_ok", r2()},
        {"overlay_status", r2()},
        {"pet_widget_command", {local("mini")}},
        {"pet_widget_feedback", join({{local("main")}, r2()})},
        {"pet_widget_recognize", join({{local("mini"), local("main")}, r2()})},
        {"pet_widget_window", join({{local("mini"), local("main")}, r2()})},
        {"save_widget_image", {widget}},
        {"select_client_line", {L4}},
        {"show_context_menu", {widget}},
        {"show_main", join({r2(), {widget}})},
        {"start_drag", {tools, widget}},
    };
    const std::map<std::string, Lines> core_default = {
        {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                  "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                    "title"}},
    };
    for (const auto& [plugin, commands] : core_default) {
        for (const auto& command : commands) table["plugin:" + plugin + "|" + command] = {L4, tools};
    }
    for (std::string key : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
                            "plugin:updater|install", "plugin:process|restart"}) {
        table[key] = join({{L4}, r2()});
    }
    return table;
}

std::string describe(const AccessEntry& entry) {
    std::string windows;
    for (const auto& w : entry.windows) windows += (windows.empty() ? "" : ",") + w.source();
    std::string text = std::holds_alternative<LocalContext>(entry.context)
                           ? "local"
                           : std::get<RemoteContext>(entry.context).pattern->source();
    if (!entry.webviews.empty() || entry.scope_id) text += "{webviews or scope}";
    return text + "[" + windows + "]";
}

TEST(ResolvedAccessTable, EqualsTheTranscribedGrantsKeyByKeyInStoredOrder) {
    auto table = build_resolved_access_table(access_data::resolved_commands());
    ASSERT_TRUE(table.has_value()) << table.error().message;

    Lines actual;
    std::size_t entries = 0;
    for (const auto& [key, list] : table->allowed_commands) {
        for (const auto& entry : list) actual.push_back(key + " " + describe(entry));
        entries += list.size();
    }
    Lines expected;
    for (const auto& [key, list] : expected_table()) {
        for (const auto& entry : list) expected.push_back(key + " " + entry);
    }
    EXPECT_EQ(actual, expected);

    EXPECT_EQ(table->allowed_commands.size(), 121u);
    EXPECT_EQ(entries, 243u);
    EXPECT_TRUE(table->denied_commands.empty());
    EXPECT_TRUE(table->own_command_check);

    Lines generated_keys;
    for (const auto& command : access_data::resolved_commands()) generated_keys.emplace_back(command.key);
    Lines sorted_keys;
    for (const auto& [key, list] : expected_table()) sorted_keys.push_back(key);
    EXPECT_EQ(generated_keys, sorted_keys) << "the generated table must be ordered by the bytes of its keys";
}

TEST(ResolvedAccessTable, EveryEntryCompilesItsOwnPatterns) {
    auto table = build_resolved_access_table(access_data::resolved_commands()).value();
    const auto& show_main = table.allowed_commands.at("show_main");
    ASSERT_EQ(show_main.size(), 3u);
    EXPECT_NE(std::get<RemoteContext>(show_main[0].context).pattern,
              std::get<RemoteContext>(show_main[1].context).pattern);
}

TEST(CapabilityIdentifiers, AreListedInConfigurationOrder) {
    Lines ids(access_data::capability_identifiers().begin(), access_data::capability_identifiers().end());
    EXPECT_EQ(ids, (Lines{"desktop-online", "desktop-online-widget", "desktop-online-overlay",
                          "desktop-online-classroom-tools", "desktop-online-pet-input", "desktop-online-pet-owner"}));
}

Lines texts(std::span<const std::string_view> items) { return Lines(items.begin(), items.end()); }

TEST(PermissionManifests, HoldTheOwnAndStockManifestsInKeyOrder) {
    auto manifests = access_data::permission_manifests();
    Lines keys;
    std::size_t permissions = 0;
    std::size_t default_sets = 0;
    for (const auto& manifest : manifests) {
        keys.emplace_back(manifest.key);
        permissions += manifest.permissions.size();
        default_sets += manifest.default_set ? 1 : 0;
        for (const auto& permission : manifest.permissions) EXPECT_FALSE(permission.description) << permission.identifier;
        if (manifest.default_set) {
            EXPECT_EQ(manifest.default_set->identifier, "default");
            EXPECT_EQ(manifest.default_set->description, "");
        }
    }
    EXPECT_EQ(keys, (Lines{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                           "core:resources", "core:tray", "core:webview", "core:window", "process", "updater"}));
    EXPECT_EQ(permissions, 350u);
    EXPECT_EQ(default_sets, 12u);
}

TEST(PermissionManifests, OwnManifestAllowsItsCommandsInWrittenOrder) {
    const auto* own = find_manifest(access_data::permission_manifests(), "__app-acl__");
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->default_set);
    std::map<std::string, Lines> expected = {
        {"allow-announcement-wake", {"show_main"}},
        {"allow-classroom-tools-owner", {"classroom_tools_pulse_ack", "classroom_tools_open", "classroom_tools_publish",
                                         "classroom_tools_close", "classroom_tools_show_main"}},
        {"allow-classroom-tools-window", {"classroom_tools_snapshot", "classroom_tools_command", "start_drag"}},
        {"allow-client-line-selection", {"get_client_line", "select_client_line", "cancel_client_line"}},
        {"allow-confirm-installer-download", {"confirm_installer_download"}},
        {"allow-overlay-apply", {"overlay_apply"}},
        {"allow-overlay-mark-ok", {"overlay_mark_ok"}},
        {"allow-overlay-status", {"overlay_status"}},
        {"allow-pet-widget-feedback", {"pet_widget_feedback", "pet_widget_window"}},
        {"allow-pet-widget-input", {"pet_widget_command", "pet_widget_recognize", "pet_widget_window"}},
        {"allow-voice-score-recognize", {"pet_widget_recognize"}},
        {"allow-widget-interactions", {"show_main", "start_drag", "move_widget_by", "load_widget_image",
                                       "save_widget_image", "show_context_menu"}},
    };
    std::map<std::string, Lines> actual;
    for (const auto& permission : own->permissions) {
        actual[std::string(permission.identifier)] = texts(permission.commands_allowed);
        EXPECT_TRUE(permission.commands_denied.empty());
    }
    EXPECT_EQ(actual, expected);
}

TEST(PermissionManifests, StockManifestsPairAllowAndDenyPerCommand) {
    struct Row {
        std::string key;
        std::size_t permissions;
        std::size_t default_members;
    };
    const Row rows[] = {{"core", 0, 9},         {"core:app", 30, 8},   {"core:event", 8, 4},     {"core:image", 10, 5},
                        {"core:menu", 44, 22},  {"core:path", 16, 8},  {"core:resources", 2, 1}, {"core:tray", 24, 12},
                        {"core:webview", 36, 4}, {"core:window", 156, 28}, {"process", 4, 2},    {"updater", 8, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const auto* manifest = find_manifest(access_data::permission_manifests(), row.key);
        ASSERT_NE(manifest, nullptr);
        ASSERT_TRUE(manifest->default_set);
        EXPECT_EQ(manifest->permissions.size(), row.permissions);
        EXPECT_EQ(manifest->default_set->members.size(), row.default_members);
        // All allow- permissions sort before the deny- ones; each names exactly one command.
        const auto half = manifest->permissions.size() / 2;
        for (std::size_t i = 0; i < manifest->permissions.size(); ++i) {
            const auto& p = manifest->permissions[i];
            const bool allow = i < half;
            EXPECT_TRUE(p.identifier.starts_with(allow ? "allow-" : "deny-")) << p.identifier;
            EXPECT_EQ(p.commands_allowed.size(), allow ? 1u : 0u) << p.identifier;
            EXPECT_EQ(p.commands_denied.size(), allow ? 0u : 1u) << p.identifier;
        }
    }

    const auto* window = find_manifest(access_data::permission_manifests(), "core:window");
    const auto* on_top = window->find_permission("allow-set-always-on-top");
    ASSERT_NE(on_top, nullptr);
    EXPECT_EQ(texts(on_top->commands_allowed), Lines{"set_always_on_top"});
    EXPECT_LT(window->find_permission("allow-set-always-on-bottom"), on_top);
    const auto* deny = find_manifest(access_data::permission_manifests(), "updater")->find_permission("deny-download-and-install");
    ASSERT_NE(deny, nullptr);
    EXPECT_EQ(texts(deny->commands_denied), Lines{"download_and_install"});

    // Identifiers are unique within a manifest only.
    for (const char* key : {"core:image", "core:menu", "core:tray"}) {
        EXPECT_NE(find_manifest(access_data::permission_manifests(), key)->find_permission("allow-new"), nullptr) << key;
    }
    EXPECT_EQ(find_manifest(access_data::permission_manifests(), "core")->find_permission("allow-new"), nullptr);
}

TEST(PermissionManifests, DefaultSetsKeepTheirWrittenOrder) {
    auto members = [](const char* key) {
        return texts(find_manifest(access_data::permission_manifests(), key)->default_set->members);
    };
    EXPECT_EQ(members("core"), (Lines{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
    // The process set allows exit too; no capability names it, so no page may end the process.
    EXPECT_EQ(members("process"), (Lines{"allow-exit", "allow-restart"}));
    EXPECT_EQ(members("updater"), (Lines{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
    EXPECT_EQ(members("core:webview"), (Lines{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                              "allow-internal-toggle-devtools"}));
}

}  // namespace
}  // namespace wrenholm
