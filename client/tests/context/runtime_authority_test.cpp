/*
 * Tests the command authority that decides whether a command key may be called from a given window
 * label and page URL, judged against the local origin a desktop serves. One authority is built
 * from the permission manifests and the resolved access table and shared by every test. The
 * fixture's check helper picks the local origin from the page's prefix, and callable runs that
 * check over every key of the table so that whole reachable sets can be compared. The remaining
 * tests probe CallOrigin classification, resolve_command_access, URL patterns and label globs
 * directly.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "build_settings.h"
#include "context/access_table_data.h"
#include "context/runtime_authority.h"

namespace wrenholm {
namespace {

// Two forms of the local origin; the tests below show a page counts as local only when it matches
// the form passed to the authority as the desktop's origin.
const std::string gtk_origin = "wrenholm://localhost";
const std::string sim_origin = "http://wrenholm.localhost";
const std::string bootstrap = gtk_origin + "/desktop-bootstrap.html";
const std::string sim_bootstrap = sim_origin + "/desktop-bootstrap.html";
const std::string online = "https://" + std::string(build_settings::main_host) + "/classroom?x=1#top";
// The trailing slash matters at the check in ResolveReturnsTheGrantingEntries, which strips it
// before comparing with a pattern's source.
const std::string online_app = "https://" + std::string(build_settings::app_host) + "/";

class RuntimeAuthorityTest : public ::testing::Test {
protected:
    // A function-local static, so it is built on first use and then shared by every test; value()
    // is taken without a check, so a table that fails to build surfaces in the first test that
    // calls authority().
    static const RuntimeAuthority& authority() {
        static const RuntimeAuthority instance = new_runtime_authority(
            access_data::permission_manifests(), build_resolved_access_table(access_data::resolved_commands()).value());
        return instance;
    }

    // The check as the desktop that serves the page's form of the local origin runs it.
    static Result<void> check(const std::string& key, const std::string& window, const std::string& page) {
        // For example, sim_bootstrap is checked against sim_origin, while bootstrap and every
        // remote page are checked against gtk_origin.
        return authority().check(key, window, page, page.starts_with(sim_origin) ? sim_origin : gtk_origin);
    }

    // Only keys present in allowed_commands are tried, so the result is always a subset of the
    // table's keys.
    static std::set<std::string> callable(const std::string& window, const std::string& page) {
        std::set<std::string> keys;
        for (const auto& [key, entries] : authority().table().allowed_commands) {
            // The Result converts to true only when the call is admitted.
            if (check(key, window, page)) keys.insert(key);
        }
        return keys;
    }
};

// One attempted call: the command key, the caller's window label and the URL of the page making
// it.
struct Call {
    std::string key;
    std::string window;
    std::string page;
};

// Every refusal must carry the same message naming the key, whether the key is unknown, the window
// wrong, the origin wrong or the page not a URL.
TEST_F(RuntimeAuthorityTest, RefusesCallsNoEntryGrants) {
    const std::string main_host(build_settings::main_host);
    const Call refused[] = {
        // Overlay commands serve only the online front end, not the local bootstrap page.
        {"overlay_apply", "main", bootstrap},
        {"overlay_status", "main", sim_bootstrap},
        // The remote grant is exactly https on the default port of the two hosts.
        {"overlay_status", "main", "http://" + main_host + "/"},
        {"overlay_status", "main", "https://" + main_host + ":8443/"},
        {"overlay_status", "main", "https://cdn." + main_host.substr(main_host.find('.') + 1) + "/"},
        {"overlay_status", "main", "https://" + main_host + ".evil.test/"},
        {"overlay_status", "main", "https://evil.test/?u=https://" + main_host + "/"},
        {"overlay_status", "main", "wrenholm://" + main_host + "/"},
        {"overlay_status", "main", "about:blank"},
        {"overlay_status", "main", "not a url"},
        // The right page in the wrong window.
        {"pet_widget_feedback", "mini", online},
        {"overlay_apply", "line-selector", online},
        // Local-only commands from a remote page, and the local forms on another port or scheme.
        {"get_client_line", "main", online},
        {"plugin:window|title", "main", online},
        {"get_client_line", "main", "http://wrenholm.localhost:8080/"},
        {"get_client_line", "main", "https://wrenholm.localhost/"},
        {"get_client_line", "classroom-tools", bootstrap},
        {"show_main", "main", bootstrap},
        {"show_main", "classroom-tools", bootstrap},
        {"show_main", "line-selector", bootstrap},
        {"start_drag", "main", bootstrap},
        {"pet_widget_command", "main", bootstrap},
        {"plugin:updater|check", "classroom-tools", bootstrap},
        {"plugin:process|restart", "classroom-tools", bootstrap},
        // Window changes through the framework, and ending the process, are granted to nobody.
        {"plugin:window|set_size", "main", bootstrap},
        {"plugin:process|exit", "main", bootstrap},
        {"plugin:process|exit", "main", online},
        {"plugin:process|exit", "mini", bootstrap},
        // The offline edition's stubs are granted to nobody.
        {"verify_teacher_pin", "main", bootstrap},
        {"verify_teacher_pin", "main", online},
        {"save_rollback_backup", "mini", bootstrap},
        {"export_offline_backup", "main", online_app},
        {"import_offline_backup", "line-selector", bootstrap},
        // Keys that are no command, or differ from one only in case.
        {"no_such_command", "main", bootstrap},
        {"Show_main", "mini", bootstrap},
        {"", "main", online},
        // A window with a label the table does not name.
        {"plugin:window|title", "settings", bootstrap},
    };
    for (const auto& call : refused) {
        auto result = check(call.key, call.window, call.page);
        // ASSERT stops at the first admitted call, so error() below is only read on a refusal.
        ASSERT_FALSE(result.has_value()) << call.key << " from " << call.window << " at " << call.page;
        EXPECT_EQ(result.error().message, "Command " + call.key + " not allowed by ACL");
    }
}

TEST_F(RuntimeAuthorityTest, AdmitsTheGrantedCalls) {
    const std::string main_host(build_settings::main_host);
    const Call admitted[] = {
        {"overlay_apply", "main", online},
        {"overlay_apply", "main", online_app},
        {"overlay_status", "main", "https://" + main_host + ":443/x"},
        {"pet_widget_feedback", "main", "https://" + main_host + "/a/b/c.html?q=1&r=2#frag"},
        {"pet_widget_feedback", "main", "HTTPS://" + main_host + "/"},
        {"show_main", "main", online},
        {"show_main", "mini", bootstrap},
        {"show_main", "picker", sim_bootstrap},
        {"start_drag", "classroom-tools", "wrenholm://localhost/classroom-float.html"},
        {"start_drag", "mini", "wrenholm://localhost/pet-widget.html"},
        {"pet_widget_command", "mini", "wrenholm://localhost/pet-widget.html"},
        {"select_client_line", "line-selector", "wrenholm://localhost/desktop-bootstrap.html?choose=1"},
        {"plugin:window|title", "classroom-tools", bootstrap},
        {"plugin:window|title", "line-selector", sim_bootstrap},
        {"plugin:updater|check", "line-selector", bootstrap},
        {"plugin:updater|check", "main", online_app},
        {"plugin:process|restart", "picker", bootstrap},
    };
    for (const auto& call : admitted) {
        // EXPECT keeps going, so every admitted call that fails is reported, not just the first.
        EXPECT_TRUE(check(call.key, call.window, call.page).has_value())
            << call.key << " from " << call.window << " at " << call.page;
    }
}

// Whole sets are compared, so a key that gains or loses a grant for main on a remote page fails
// here; both remote hosts must reach the same set.
TEST_F(RuntimeAuthorityTest, OnlineFrontEndInMainReachesExactlyItsEighteenKeys) {
    const std::set<std::string> expected = {
        "classroom_tools_close", "classroom_tools_open", "classroom_tools_publish", "classroom_tools_pulse_ack",
        "classroom_tools_show_main", "confirm_installer_download", "overlay_apply", "overlay_mark_ok",
        "overlay_status", "pet_widget_feedback", "pet_widget_recognize", "pet_widget_window", "show_main",
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
        "plugin:updater|install", "plugin:process|restart"};
    EXPECT_EQ(callable("main", online), expected);
    EXPECT_EQ(callable("main", online_app), expected);
}

TEST_F(RuntimeAuthorityTest, BootstrapPageInMainReachesLineCommandsFrameworkKeysAndPetOwnerCommands) {
    std::set<std::string> expected = {"get_client_line", "select_client_line", "cancel_client_line",
                                      "pet_widget_feedback", "pet_widget_recognize", "pet_widget_window"};
    // Every plugin: key of the table is added, so the size check below also pins how many plugin
    // keys the table holds: 6 named keys plus 97 plugin keys make 103.
    for (const auto& [key, entries] : authority().table().allowed_commands) {
        if (key.starts_with("plugin:")) expected.insert(key);
    }
    EXPECT_EQ(expected.size(), 103u);  // 3 line commands, 92 core keys, 4 updater keys, restart, 3 pet commands
    EXPECT_EQ(callable("main", bootstrap), expected);
    EXPECT_EQ(callable("main", sim_bootstrap), expected);
}

TEST_F(RuntimeAuthorityTest, OnlyTheFormTheDesktopServesIsLocal) {
    // On GTK "http://wrenholm.localhost" is a host on the network, and a page from there is remote.
    EXPECT_EQ(CallOrigin::of_page(sim_bootstrap, gtk_origin).kind, CallOrigin::Kind::remote);
    // The custom-scheme page judged against the http form is remote too, while a page matching the
    // desktop's own form is local.
    EXPECT_EQ(CallOrigin::of_page(bootstrap, sim_origin).kind, CallOrigin::Kind::remote);
    EXPECT_EQ(CallOrigin::of_page(sim_bootstrap, sim_origin).kind, CallOrigin::Kind::local);
    // Each page is paired with the origin that is not its own, so none of these keys, local grants
    // among them, may pass.
    for (const auto& [page, origin] : {std::pair{sim_bootstrap, gtk_origin}, std::pair{bootstrap, sim_origin}}) {
        for (const auto& key : {"get_client_line", "plugin:app|version", "plugin:process|restart", "show_main"}) {
            EXPECT_FALSE(authority().check(key, "main", page, origin).has_value()) << key << " at " << page;
        }
    }
}

TEST_F(RuntimeAuthorityTest, UnknownWindowReachesNothing) {
    // Window labels are matched as given, so an empty label or the literal text "main*" reaches
    // nothing on any page, local or remote.
    for (const auto& page : {bootstrap, online, sim_bootstrap}) {
        EXPECT_TRUE(callable("settings", page).empty()) << page;
        EXPECT_TRUE(callable("", page).empty()) << page;
        EXPECT_TRUE(callable("main*", page).empty()) << page;
    }
}

TEST_F(RuntimeAuthorityTest, ResolveReturnsTheGrantingEntries) {
    auto remote = CallOrigin::of_page(online_app, gtk_origin);
    ASSERT_EQ(remote.kind, CallOrigin::Kind::remote);
    // Called here with the same label twice; the result holds pointers to the entries that grant
    // the call.
    auto granted = authority().resolve_command_access("show_main", "main", "main", remote);
    ASSERT_EQ(granted.size(), 1u);
    // online_app without its trailing slash, since a URL pattern is refused when it has a path.
    EXPECT_EQ(std::get<RemoteContext>(granted[0]->context).pattern->source(), online_app.substr(0, online_app.size() - 1));

    auto local = CallOrigin::of_page(bootstrap, gtk_origin);
    EXPECT_EQ(local.kind, CallOrigin::Kind::local);
    EXPECT_EQ(authority().resolve_command_access("pet_widget_recognize", "mini", "mini", local).size(), 1u);
    // The same local page and key from the picker window yield no entry, as the granting entry
    // names only mini among these labels.
    EXPECT_TRUE(authority().resolve_command_access("pet_widget_recognize", "picker", "picker", local).empty());
    EXPECT_TRUE(authority().resolve_command_access("missing", "main", "main", local).empty());
}

// parse_url_pattern accepts https with a bare host only: no wildcard, port, path, query, user info
// or other scheme.
TEST(UrlPattern, AcceptsOnlyHttpsOriginsOfOneHost) {
    auto pattern = parse_url_pattern("https://Example.COM");
    ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
    // The source keeps the text as written, while matching below ignores the host's case.
    EXPECT_EQ(pattern->source(), "https://Example.COM");
    EXPECT_TRUE(pattern->matches(Url::parse("https://example.com/any/path?q#f").value()));
    // An explicit non-default port fails, though the earlier ":443" call on the default port is
    // admitted.
    EXPECT_FALSE(pattern->matches(Url::parse("https://example.com:444/").value()));
    EXPECT_FALSE(pattern->matches(Url::parse("wss://example.com/").value()));

    for (const char* bad : {"https://*.example.com", "http://example.com", "https://example.com:8443",
                            "https://example.com/app", "https://u:p@example.com", "https://example.com/?q",
                            "wrenholm://localhost", "example.com"}) {
        EXPECT_FALSE(parse_url_pattern(bad).has_value()) << bad;
    }
}

// Shell-style globs matched against the whole label, case-sensitive: star matches any run
// including none, a question mark exactly one character, and a bracket set one character of the
// set.
TEST(LabelPattern, MatchesShellStyleGlobs) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},         {"main", "mainx", false},        {"main", "Main", false},
        {"main", "", false},            {"*", "", true},                 {"*", "anything", true},
        {"mi*", "mini", true},          {"*-tools", "classroom-tools", true}, {"*-tools", "tools", false},
        {"m*n*", "main", true},         {"a*b*c", "axxbyybzc", true},    {"a*b*c", "axxbyyb", false},
        {"m?ni", "mini", true},         {"m?ni", "mni", false},          {"[mp]icker", "picker", true},
        {"[!m]ain", "main", false},     {"[^m]ain", "xain", true},       {"[a-c]1", "b1", true},
        {"[a-c]1", "d1", false},        {"[]]", "]", true},              {"[a-]", "-", true},
    };
    for (const auto& c : cases) {
        auto pattern = compile_glob(c.pattern);
        ASSERT_TRUE(pattern.has_value()) << c.pattern;
        EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    }
    // An unclosed bracket, an empty set and a reversed range are refused at compile time rather
    // than matching nothing.
    for (const char* bad : {"[abc", "main[", "[]", "[z-a]"}) EXPECT_FALSE(compile_glob(bad).has_value()) << bad;
}

}  // namespace
}  // namespace wrenholm
