/*
 * Tests access-line selection in the shell: turning a line name into its online front-end address,
 * the guard that admits only the local bootstrap page in the main or line-selector window,
 * leniently reading the stored line, and storing a chosen line before navigating the main window.
 * The tests run on the ShellFixture simulation. There, sim.log() records window and file
 * operations in order, sim.loop and sim.workers run queued work, and sim.fail/heal inject and
 * clear errors by operation name. select_client_line writes client-line.txt on the "settings"
 * executor first, then navigates main, then shows it unless an autostarted main window made the
 * call. A call from the line selector also closes the selector.
 */
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "shell/access_lines.h"
#include "shell/settings_file.h"
#include "shell_fixture.h"

namespace wrenholm {
namespace {

using testing::ShellFixture;
using Strings = std::vector<std::string>;

// The page the main window holds after SetUp, in the simulated desktop's http form of the local
// origin.
const std::string kBootstrap = "http://wrenholm.localhost/desktop-bootstrap.html";
// The same page with the query the line-selector window opens on; the guard ignores the query, so
// both forms pass.
const std::string kChooser = "http://wrenholm.localhost/desktop-bootstrap.html?choose=1";
// Every guard rejection in this file carries exactly this text, so the tests compare it verbatim.
const std::string kGuardText = "只允许本地线路选择窗口执行此操作";

std::string front_end(std::string_view host) { return "https://" + std::string(host) + "/?clientVersion=3.0.10"; }

// select_client_line as a step that reports through its completion.
auto select(App& app, std::string label, std::string page_url, std::string line) {
    // app is captured by reference, so the step must run while the fixture's app lives; the
    // strings are moved into the closure so they outlive this call.
    return [&app, label = std::move(label), page_url = std::move(page_url),
            line = std::move(line)](std::function<void(Result<void>)> done) {
        // The caller's completion receives select_client_line's result unchanged, whether success
        // or an error text.
        select_client_line(app, label, page_url, line, std::move(done));
    };
}

// edgeone maps to app_host and cloudflare to main_host; the version is appended as given, so "-"
// and "+" in "3.1.0-beta.1+7" appear unescaped.
TEST(AccessLines, EachLineHasItsOnlineFrontEnd) {
    EXPECT_EQ(online_front_end_url("edgeone", "3.0.10"), front_end(build_settings::app_host));
    EXPECT_EQ(online_front_end_url("cloudflare", "3.0.10"), front_end(build_settings::main_host));
    EXPECT_EQ(online_front_end_url("cloudflare", "3.1.0-beta.1+7"),
              "https://" + std::string(build_settings::main_host) + "/?clientVersion=3.1.0-beta.1+7");
    // Names match exactly: empty, capitalised, padded or partial names all give nullopt rather
    // than a default line.
    for (const char* other : {"", "EdgeOne", "edgeone ", "CLOUDFLARE", "cloud"}) {
        EXPECT_EQ(online_front_end_url(other, "3.0.10"), std::nullopt) << other;
    }
}

// Table of the origin the desktop reports, the calling window's label, the page URL and whether
// the guard admits it.
TEST(AccessLines, OnlyTheLocalBootstrapPageInTheMainOrSelectorWindowPasses) {
    // The simulated desktop serves pages from this http origin; the GTK desktop uses the
    // custom-scheme origin below.
    const std::string sim_origin = "http://wrenholm.localhost";
    const std::string gtk_origin = "wrenholm://localhost";
    const struct {
        std::string origin;
        const char* label;
        std::string url;
        bool passes;
    } cases[] = {
        {sim_origin, "main", kBootstrap, true},
        {sim_origin, "line-selector", kChooser, true},
        {gtk_origin, "main", "wrenholm://localhost/desktop-bootstrap.html?choose=1#top", true},
        {sim_origin, "main", "http://wrenholm.localhost:8080/desktop-bootstrap.html", true},
        // Only the form the desktop serves: on GTK the http form is a host on the network.
        {gtk_origin, "main", kBootstrap, false},
        {gtk_origin, "line-selector", kChooser, false},
        {sim_origin, "main", "wrenholm://localhost/desktop-bootstrap.html", false},
        {sim_origin, "mini", kBootstrap, false},
        {sim_origin, "picker", kBootstrap, false},
        {sim_origin, "classroom-tools", kBootstrap, false},
        {sim_origin, "Main", kBootstrap, false},
        {sim_origin, "main", "http://wrenholm.localhost/pet-widget.html", false},
        {sim_origin, "main", "http://wrenholm.localhost/desktop-bootstrap.html/", false},
        {sim_origin, "main", "http://wrenholm.localhost/native/desktop-bootstrap.html", false},
        {sim_origin, "main", "https://wrenholm.localhost/desktop-bootstrap.html", false},
        {gtk_origin, "main", "wrenholm://other/desktop-bootstrap.html", false},
        {sim_origin, "main", "http://localhost/desktop-bootstrap.html", false},
        {sim_origin, "main", "https://" + std::string(build_settings::app_host) + "/desktop-bootstrap.html", false},
        {sim_origin, "main", "about:blank", false},
        {sim_origin, "main", "", false},
    };
    // The guard passes only when the label is exactly "main" or "line-selector" and the URL's
    // scheme and host match the origin, with the path exactly /desktop-bootstrap.html. A query,
    // fragment or port (8080 above) does not matter, while a trailing slash, subfolder, https,
    // another host or an empty URL fails.
    for (const auto& c : cases) {
        const auto verdict = is_local_bootstrap_page(c.origin, c.label, c.url);
        EXPECT_EQ(verdict.has_value(), c.passes) << c.origin << " " << c.label << " " << c.url;
        // On rejection the error must be the guard text and not some other reason.
        if (!verdict) {
            EXPECT_EQ(verdict.error().message, kGuardText);
        }
    }
}

// Each test starts from a running shell whose main window holds the bootstrap page, is hidden and
// has an empty log.
class AccessLinesTest : public ShellFixture {
protected:
    void SetUp() override {
        start();
        sim.desktop.navigate("main", kBootstrap);
        (void)window("main").hide();
        // Clearing here keeps startup operations out of the sequences each test compares.
        sim.clear_log();
    }

    // The line selector as the menu opens it, on its page.
    void open_selector() {
        // Runs the loop so the selector's creation and page load finish, then clears the log so
        // only the test's own steps remain.
        ASSERT_TRUE(open_line_selector(*app));
        sim.loop.run_until_idle();
        sim.clear_log();
    }
    // Passing the selector's current URL as page_url makes the guard see exactly the page the
    // selector loaded.
    std::string page_of(std::string_view label) { return window(label).sim_webview().url(); }
};

// Table of file contents (nullopt: no file) and the line read back. Surrounding whitespace,
// including U+3000 and U+00A0, is trimmed. Anything that is not then exactly a known name falls
// back to edgeone: another case, an inner space, empty text, a leading UTF-8 byte-order mark, an
// invalid byte, or a file longer than kSettingsFileLimit.
TEST_F(AccessLinesTest, TheStoredLineIsReadLeniently) {
    const struct {
        std::optional<std::string> file;
        const char* line;
    } cases[] = {
        {std::nullopt, "edgeone"},
        {"edgeone", "edgeone"},
        {"cloudflare", "cloudflare"},
        {"cloudflare\n   ", "cloudflare"},
        {"\t cloudflare\r\n", "cloudflare"},
        {"\u3000cloudflare\u00a0", "cloudflare"},
        {"Cloudflare", "edgeone"},
        {"edge one", "edgeone"},
        {"", "edgeone"},
        {"\xEF\xBB\xBF" "cloudflare", "edgeone"},
        {"cloudflare\xff", "edgeone"},
        {std::string(kSettingsFileLimit, ' ') + "cloudflare", "edgeone"},
    };
    for (const auto& c : cases) {
        // Removing the data folder each round keeps one case's file from leaking into the next.
        std::filesystem::remove_all(data_dir());
        if (c.file) put_settings_file("client-line.txt", *c.file);
        // The trace shows only 20 characters so the over-limit case does not flood the output.
        EXPECT_EQ(get_client_line(*app, "main", kBootstrap), std::string(c.line))
            << (c.file ? c.file->substr(0, 20) : "no file");
    }
}

// The caller is checked before the data path: "mini" fails on the guard, and a path failure is
// reported with the system's own text.
TEST_F(AccessLinesTest, GetClientLineChecksTheCallerAndThePath) {
    EXPECT_EQ(get_client_line(*app, "mini", kBootstrap).error().message, kGuardText);
    sim.fail("app_data_dir", "unknown path");
    EXPECT_EQ(get_client_line(*app, "main", kBootstrap).error().message, "unknown path");
}

// A successful choice from main writes the bare name without a newline, navigates, brings main
// forward and hides the mini window, in that order.
TEST_F(AccessLinesTest, TheBootstrapStoresTheLineNavigatesAndShowsMain) {
    ASSERT_TRUE(completed(select(*app, "main", kBootstrap, "edgeone")));
    EXPECT_EQ(settings_file("client-line.txt"), "edgeone");
    EXPECT_EQ(sim.log(), (Strings{"main.webview.navigate " + front_end(build_settings::app_host), "main.unminimize",
                                  "main.show", "main.set_focus", "mini.hide"}));
    // The navigation is only logged at first; running the loop shows the page really changed.
    sim.loop.run_until_idle();
    EXPECT_EQ(page_of("main"), front_end(build_settings::app_host));
    EXPECT_TRUE(window("main").visible());
}

// With --autostart in the arguments, a choice from main only navigates, so main stays hidden at
// login.
TEST_F(AccessLinesTest, AnAutostartedBootstrapLeavesMainHidden) {
    sim.system.set_args({"/opt/wrenholm/wrenholm", "--autostart"});
    ASSERT_TRUE(completed(select(*app, "main", kBootstrap, "cloudflare")));
    EXPECT_EQ(settings_file("client-line.txt"), "cloudflare");
    EXPECT_EQ(sim.log(), Strings{"main.webview.navigate " + front_end(build_settings::main_host)});
    EXPECT_FALSE(window("main").visible());
}

// Even when started with --autostart, a choice made in the selector shows main. The selector
// closes only after main is shown, and focus ends on main.
TEST_F(AccessLinesTest, TheSelectorSwitchesClosesAfterTheCallAndShowsMain) {
    sim.system.set_args({"/opt/wrenholm/wrenholm", "--autostart"});
    put_settings_file("client-line.txt", "edgeone");
    open_selector();
    ASSERT_TRUE(completed(select(*app, "line-selector", page_of("line-selector"), "cloudflare")));
    EXPECT_EQ(settings_file("client-line.txt"), "cloudflare");
    EXPECT_EQ(sim.log(), (Strings{"main.webview.navigate " + front_end(build_settings::main_host), "main.unminimize",
                                  "main.show", "main.set_focus", "mini.hide", "line-selector.close",
                                  "line-selector.destroyed"}));
    EXPECT_EQ(sim.desktop.sim_window("line-selector"), nullptr);
    EXPECT_EQ(sim.desktop.focused_window(), "main");
}

// The write waits on the "settings" executor: until that runs, the completion is not called and no
// window operation happens. run_executor reports the one queued task.
TEST_F(AccessLinesTest, TheMainWindowLeavesOnlyOnceTheLineIsStored) {
    std::optional<Result<void>> outcome;
    select_client_line(*app, "main", kBootstrap, "cloudflare", [&](Result<void> r) { outcome = std::move(r); });
    sim.loop.run_until_idle();
    EXPECT_FALSE(outcome.has_value()) << "the write is still waiting for its executor";
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(sim.workers.run_executor("settings"), 1u);
    sim.loop.run_until_idle();
    ASSERT_TRUE(outcome.has_value() && outcome->has_value());
    EXPECT_EQ(sim.log().front(), "main.webview.navigate " + front_end(build_settings::main_host));

    // A write that fails answers with the file system's text, and the window stays where it is.
    sim.clear_log();
    // A failed write reports the file system text verbatim and skips navigation, so the window
    // stays put.
    sim.fail("fs.write_atomically", "disk full (os error 28)");
    EXPECT_EQ(completed(select(*app, "main", kBootstrap, "edgeone")).error().message, "disk full (os error 28)");
    EXPECT_TRUE(sim.log().empty());
    sim.heal("fs.write_atomically");
    // The failed edgeone write left the earlier cloudflare value in place.
    EXPECT_EQ(settings_file("client-line.txt"), "cloudflare");
}

// Choosing the line already stored is not skipped: each of the two choices navigates main.
TEST_F(AccessLinesTest, ChoosingTheStoredLineNavigatesAgain) {
    put_settings_file("client-line.txt", "edgeone");
    ASSERT_TRUE(completed(select(*app, "main", kBootstrap, "edgeone")));
    ASSERT_TRUE(completed(select(*app, "main", kBootstrap, "edgeone")));
    int navigations = 0;
    for (const std::string& entry : sim.log()) navigations += entry.starts_with("main.webview.navigate ") ? 1 : 0;
    EXPECT_EQ(navigations, 2);
}

// Checks run in order: caller, then line name, then data path. The "picker" call with a nonsense
// line fails on the guard, not on the name. Names are exact here, so "edgeone\n" is refused even
// though reading the file trims it. No failure touches the file or the windows.
TEST_F(AccessLinesTest, SelectFailsInOrderAndChangesNothingBeforeTheFailingStep) {
    put_settings_file("client-line.txt", "cloudflare");
    EXPECT_EQ(completed(select(*app, "mini", kBootstrap, "edgeone")).error().message, kGuardText);
    EXPECT_EQ(completed(select(*app, "picker", kBootstrap, "nonsense")).error().message, kGuardText);
    for (const char* line : {"EdgeOne", "", "edgeone\n"}) {
        EXPECT_EQ(completed(select(*app, "main", kBootstrap, line)).error().message, "不支持的线路");
    }
    sim.fail("app_data_dir", "unknown path");
    EXPECT_EQ(completed(select(*app, "main", kBootstrap, "edgeone")).error().message, "unknown path");
    sim.heal("app_data_dir");
    EXPECT_EQ(settings_file("client-line.txt"), "cloudflare");
    EXPECT_TRUE(sim.log().empty());
}

// Uses real files: a regular file where the data folder belongs makes folder creation fail, and
// the error keeps the "(os error N)" form of the system text.
TEST_F(AccessLinesTest, SelectReportsFileFailuresWithTheSystemText) {
    // A file where the data folder should be: the folder cannot be made.
    std::filesystem::create_directories(data_dir().parent_path());
    ASSERT_TRUE(sim.real_files.write_atomically(data_dir(), "x"));
    const auto blocked = completed(select(*app, "main", kBootstrap, "edgeone"));
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("(os error "), std::string::npos) << blocked.error().message;

    // A folder where the file should be: the write fails.
    std::filesystem::remove(data_dir());
    // A folder named like the settings file makes the write itself fail, and again no window is
    // touched.
    std::filesystem::create_directories(data_dir() / "client-line.txt");
    const auto unwritable = completed(select(*app, "main", kBootstrap, "edgeone"));
    ASSERT_FALSE(unwritable);
    EXPECT_NE(unwritable.error().message.find("(os error "), std::string::npos) << unwritable.error().message;
    EXPECT_TRUE(sim.log().empty());
}

// Navigation comes after the write, so its failure leaves the new line saved. Main is not shown
// because showing follows navigation.
TEST_F(AccessLinesTest, ANavigationFailureLeavesTheNewLineSaved) {
    sim.fail("main.webview.navigate", "web view gone");
    EXPECT_EQ(completed(select(*app, "main", kBootstrap, "cloudflare")).error().message, "web view gone");
    EXPECT_EQ(settings_file("client-line.txt"), "cloudflare");
    EXPECT_FALSE(window("main").visible());
}

// Without a main window the selector still opens, but a choice fails before anything is written,
// so no settings file exists.
TEST_F(ShellFixture, SelectNeedsTheMainWindow) {
    start({.with_main = false});
    ASSERT_TRUE(open_line_selector(*app));
    sim.loop.run_until_idle();
    EXPECT_EQ(completed(select(*app, "line-selector", kChooser, "edgeone")).error().message, "主窗口不存在");
    EXPECT_EQ(settings_file("client-line.txt"), std::nullopt);
}

// Cancel needs the selector: main passes the guard but gets the not-a-selector text, while "mini"
// and the selector on another page fail the guard. A valid cancel succeeds at once, but the window
// goes away only when the loop runs, and main stays hidden.
TEST_F(AccessLinesTest, OnlyTheSelectorCanCancel) {
    EXPECT_EQ(cancel_client_line(*app, "main", kBootstrap).error().message, "当前不是线路选择窗口");
    EXPECT_EQ(cancel_client_line(*app, "mini", kChooser).error().message, kGuardText);
    open_selector();
    EXPECT_EQ(cancel_client_line(*app, "line-selector", "http://wrenholm.localhost/index.html").error().message,
              kGuardText);
    ASSERT_TRUE(cancel_client_line(*app, "line-selector", page_of("line-selector")));
    EXPECT_NE(sim.desktop.sim_window("line-selector"), nullptr);
    sim.loop.run_until_idle();
    EXPECT_EQ(sim.desktop.sim_window("line-selector"), nullptr);
    EXPECT_FALSE(window("main").visible());
}

// Opening creates one window on the choosing page with a fixed title, a 560x620 size and a 360x420
// minimum. It attaches no event handler, and its URL passes the guard for the desktop's own
// origin.
TEST_F(AccessLinesTest, TheSelectorOpensOnTheChoosingPage) {
    ASSERT_TRUE(open_line_selector(*app));
    sim.loop.run_until_idle();
    EXPECT_EQ(sim.log(), Strings{"line-selector.create"});
    WindowSim& selector = window("line-selector");
    EXPECT_EQ(selector.sim_webview().url(), kChooser);
    EXPECT_EQ(selector.title(), "萤石课苑 · 切换访问线路");
    EXPECT_EQ(selector.spec().size, (LogicalSize{560, 620}));
    EXPECT_EQ(selector.spec().min_size, (LogicalSize{360, 420}));
    EXPECT_TRUE(selector.visible());
    EXPECT_FALSE(selector.has_event_handler());
    EXPECT_TRUE(is_local_bootstrap_page(sim.desktop.local_origin(), "line-selector", selector.sim_webview().url()));
}

// A second open reuses the minimised, hidden selector: it unminimises, shows and focuses it, and
// the window list still has one selector.
TEST_F(AccessLinesTest, AnOpenSelectorIsBroughtForwardNotDuplicated) {
    open_selector();
    sim.desktop.user_minimize("line-selector");
    (void)window("line-selector").hide();
    sim.clear_log();
    ASSERT_TRUE(open_line_selector(*app));
    EXPECT_EQ(sim.log(), (Strings{"line-selector.unminimize", "line-selector.show", "line-selector.set_focus"}));
    EXPECT_FALSE(window("line-selector").minimized());
    EXPECT_EQ(sim.desktop.window_labels(), (Strings{"main", "mini", "picker", "line-selector"}));

    sim.clear_log();
    // The steps stop at the first failure: when unminimize fails, show and set_focus are never
    // tried and its text is returned.
    sim.fail("line-selector.unminimize", "window gone");
    EXPECT_EQ(open_line_selector(*app).error().message, "window gone");
    EXPECT_EQ(sim.log(), Strings{"line-selector.unminimize [failed]"});
}

// A creation failure is returned with the desktop's text.
TEST_F(AccessLinesTest, OpeningReportsACreationFailure) {
    sim.fail("line-selector.create", "no display");
    EXPECT_EQ(open_line_selector(*app).error().message, "no display");
}

}  // namespace
}  // namespace wrenholm
