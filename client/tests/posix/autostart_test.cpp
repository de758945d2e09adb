/*
 * Tests the pieces behind the desktop autostart entry: building and parsing a Desktop Entry Exec
 * line, escaping string values, and the XDG autostart store that system.autostart returns. Each
 * store test builds a TestSystem over an environment in a fresh TempDir, so the entry lives at
 * entry_file(dir) and every test starts without one. The tests go through write, read, remove and
 * clear_disabled_mark, then read the file text directly to see what a session would find. read
 * yields an error, no entry, or an entry with its launch and a disabled_by_user flag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/desktop_entry.h"
#include "posix/posix_test_support.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using test::TempDir;


// The store answered, and there is no entry.
bool absent(const Result<std::optional<AutostartEntry>>& read) {
    // True only for a read that succeeded and found nothing; a failed read is not absent.
    return read.has_value() && !read->has_value();
}

std::filesystem::path entry_file(const TempDir& dir) {
    // The path at which the tests expect the store to keep its entry under the environment from
    // environment_in.
    return dir / "config" / "autostart" / (testing::app_id() + ".desktop");
}

TEST(DesktopExecLine, QuotesAndEscapesEveryArgumentItNeedsTo) {
    struct Case {
        std::vector<std::string> argv;
        const char* exec;  // before string-value escaping
    };
    const Case cases[] = {
        {{"/usr/bin/wrenholm", "--autostart"}, R"("/usr/bin/wrenholm" --autostart)"},
        {{"/opt/My App/w", "--autostart"}, R"("/opt/My App/w" --autostart)"},
        {{"/opt/a\"b`c$d\\e/w"}, R"("/opt/a\"b\`c\$d\\e/w")"},
        {{"/opt/100%/w", "%u", "a b", "", "it's"}, R"("/opt/100%%/w" %%u "a b" "" "it's")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_exec_line(c.argv), c.exec);
        EXPECT_EQ(parse_desktop_exec_line(c.exec), c.argv) << c.exec;
    }
    // A quote left open cannot be parsed.
    EXPECT_FALSE(parse_desktop_exec_line(R"("/opt/unterminated)"));
}

TEST(DesktopValue, EscapesWhatAStringValueCannotHold) {
    struct Case {
        const char* raw;
        const char* escaped;
    };
    // A backslash doubles, newline, tab and carriage return become \n, \t and \r, a leading space
    // becomes \s, and non-ASCII text passes unchanged; unescaping gives each raw text back.
    const Case cases[] = {
        {R"("C:\x" y)", R"("C:\\x" y)"},
        {"line\nbreak\ttab\rcr", R"(line\nbreak\ttab\rcr)"},
        {" leading", R"(\sleading)"},
        {"萤石课苑", "萤石课苑"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_desktop_value(c.raw), c.escaped);
        EXPECT_EQ(unescape_desktop_value(c.escaped), c.raw);
    }
}

TEST(XdgAutostart, WritesReadsAndRemovesTheEntry) {
    TempDir dir;
    test::TestSystem system(test::environment_in(dir));
    auto& store = system.autostart(testing::app_id());
    // The same id returns the same store object each time.
    EXPECT_EQ(&store, &system.autostart(testing::app_id()));

    EXPECT_TRUE(absent(store.read()));
    const AutostartLaunch launch{"/opt/Wren holm/wrenholm", {"--autostart"}};
    ASSERT_TRUE(store.write(launch));
    // The written entry holds exactly these five lines, the program path quoted as
    // desktop_exec_line quotes it.
    EXPECT_EQ(test::read_text(entry_file(dir)),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=" + testing::app_id() + "\n"
              "Exec=\"/opt/Wren holm/wrenholm\" --autostart\n"
              "X-GNOME-Autostart-enabled=true\n");
    auto entry = store.read();
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->launch, launch);
    EXPECT_FALSE((*entry)->disabled_by_user);
    // Only the entry is left in the folder: the temporary file went by rename.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry_file(dir).parent_path()), {}), 1);

    // remove also succeeds when nothing is left to remove, and clear_disabled_mark with no entry
    // succeeds without making the file.
    ASSERT_TRUE(store.remove());
    EXPECT_TRUE(absent(store.read()));
    EXPECT_TRUE(store.remove()) << "an entry that is already gone is no error";
    EXPECT_TRUE(store.clear_disabled_mark());
    EXPECT_FALSE(std::filesystem::exists(entry_file(dir)));
}

// A replacement of the entry stopped half-way leaves its temporary copy beside it. The store removes such
// copies when it is made, before anything writes the entry; a name that only looks like one stays, and so
// does a folder or a link of that very shape, whose target is not touched.
TEST(XdgAutostart, CopiesLeftBesideTheEntryGoWhenTheStoreIsMade) {
    TempDir dir;
    PosixEnvironment environment = test::environment_in(dir);
    const std::filesystem::path folder = entry_file(dir).parent_path();
    // Only a plain file named ".<id>.desktop." plus eight lowercase letters or digits counts as a
    // copy; kept holds near misses: seven characters, uppercase, an extra suffix, no leading dot,
    // and a folder and a symlink of the exact shape.
    const std::string lead = "." + testing::app_id() + ".desktop.";
    const std::vector<std::string> copies = {lead + "a1b2c3d4", lead + "0z9y8x7w"};
    std::vector<std::string> kept = {lead + "a1b2c3d",  lead + "A1B2C3D4", lead + "a1b2c3d4.tmp",
                                     lead + "f0f0f0f0", lead + "11111111", testing::app_id() + ".desktop.a1b2c3d4"};
    for (const std::string& name : copies) test::write_text(folder / name, "[Desktop Entry]\nType=App");
    for (const std::string& name : kept) {
        if (name == lead + "f0f0f0f0") {
            test::write_text(folder / name / "inside.txt", "kept");
        } else if (name == lead + "11111111") {
            test::write_text(dir / "target.txt", "kept");
            std::filesystem::create_symlink(dir / "target.txt", folder / name);
        } else {
            test::write_text(folder / name, "kept");
        }
    }

    // The files exist before the store is made, since the removal happens then.
    test::TestSystem system(std::move(environment));
    // The copies hold a partial entry, yet the read finds none, and afterwards the folder lists
    // exactly the kept names.
    EXPECT_TRUE(absent(system.autostart(testing::app_id()).read()));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    std::ranges::sort(kept);
    EXPECT_EQ(names, kept);
    // The symlink's target keeps its text: the link was left in place, not followed.
    EXPECT_EQ(test::read_text(dir / "target.txt"), "kept");
}

TEST(XdgAutostart, AnyProgramPathSurvivesTheRoundTrip) {
    TempDir dir;
    test::TestSystem system(test::environment_in(dir));
    auto& store = system.autostart(testing::app_id());
    // The path mixes a single quote, double quotes, $, a backtick, a backslash, %, %U and a tab,
    // which between them need both layers of escaping.
    const std::string program = "/tmp/it's \"q\" $HOME `x` \\n 100% %U\ttab";
    const AutostartLaunch launch{program, {"--autostart"}};
    ASSERT_TRUE(store.write(launch));
    auto entry = store.read();
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->launch, launch);

    // What a session will run: the Exec line read the way the Desktop Entry format reads it.
    std::string exec;
    const std::string text = test::read_text(entry_file(dir));
    // Undoes the value escaping of the Exec= line (substr(5) skips the key), then parses the exec
    // quoting: the two steps a session applies, in that order.
    for (const auto line : split_lines(text)) {
        if (line.starts_with("Exec=")) {
            exec = unescape_desktop_value(line.substr(5));
        }
    }
    EXPECT_EQ(parse_desktop_exec_line(exec), (std::vector<std::string>{program, "--autostart"}));
}

TEST(XdgAutostart, ReadsTheUsersDisabledMarksAndClearsThem) {
    struct Case {
        const char* what;
        const char* keys;  // lines of the main group after Exec
        bool disabled;
    };
    // A mark is Hidden=true or X-GNOME-Autostart-enabled=false in the [Desktop Entry] group,
    // spaces around '=' allowed; every case also sets both keys in [Desktop Action other], which
    // must be ignored.
    const Case cases[] = {
        {"no marks", "", false},
        {"Hidden=true", "Hidden=true\n", true},
        {"GNOME disabled", "X-GNOME-Autostart-enabled=false\n", true},
        {"both", "Hidden=true\nX-GNOME-Autostart-enabled=false\n", true},
        {"Hidden=false", "Hidden=false\n", false},
        {"GNOME enabled", "X-GNOME-Autostart-enabled=true\n", false},
        {"spaces around '='", "Hidden = true\n", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test::TestSystem system(test::environment_in(dir));
        auto& store = system.autostart(testing::app_id());
        const std::string text = std::string("# by the session\n[Desktop Entry]\nType=Application\nName=W\n") +
                                 "Exec=\"/usr/bin/wrenholm\" --autostart\nComment=keep me\n" + c.keys +
                                 "\n[Desktop Action other]\nHidden=true\nX-GNOME-Autostart-enabled=false\n";
        test::write_text(entry_file(dir), text);
        auto entry = store.read();
        ASSERT_TRUE(entry && *entry) << c.what;
        EXPECT_EQ((*entry)->disabled_by_user, c.disabled) << c.what;

        // Clearing keeps the leading comment, the other keys and the other group; when there was
        // no mark the file must stay byte for byte the same.
        ASSERT_TRUE(store.clear_disabled_mark()) << c.what;
        entry = store.read();
        ASSERT_TRUE(entry && *entry) << c.what;
        EXPECT_FALSE((*entry)->disabled_by_user) << c.what;
        const std::string after = test::read_text(entry_file(dir));
        EXPECT_NE(after.find("Comment=keep me\n"), std::string::npos) << c.what;
        EXPECT_NE(after.find("[Desktop Action other]\nHidden=true\nX-GNOME-Autostart-enabled=false\n"),
                  std::string::npos)
            << c.what;
        if (!c.disabled) {
            EXPECT_EQ(after, text) << c.what << ": nothing to clear, nothing rewritten";
        }
    }
}

TEST(XdgAutostart, EntriesNoSessionWouldStartCountAsAbsent) {
    // An entry with no Exec, an empty Exec, Type=Link, no [Desktop Entry] group, or no text at all
    // reads as no entry.
    for (const char* text : {
             "[Desktop Entry]\nType=Application\nName=W\n",
             "[Desktop Entry]\nType=Application\nExec=\n",
             "[Desktop Entry]\nType=Link\nExec=/usr/bin/wrenholm\n",
             "[Other]\nType=Application\nExec=/usr/bin/wrenholm\n",
             "",
         }) {
        TempDir dir;
        test::TestSystem system(test::environment_in(dir));
        test::write_text(entry_file(dir), text);
        EXPECT_TRUE(absent(system.autostart(testing::app_id()).read())) << text;
        // And writing replaces such an entry whole.
        const AutostartLaunch launch{"/usr/bin/wrenholm", {"--autostart"}};
        // autostart returns the same store each call; the write must replace the unusable file so
        // the next read gives the launch back.
        ASSERT_TRUE(system.autostart(testing::app_id()).write(launch));
        auto entry = system.autostart(testing::app_id()).read();
        ASSERT_TRUE(entry && *entry);
        EXPECT_EQ((*entry)->launch, launch);
    }
}

TEST(XdgAutostart, ReportsFileSystemErrorsAsSystemTexts) {
    TempDir dir;
    test::TestSystem system(test::environment_in(dir));
    auto& store = system.autostart(testing::app_id());

    // A folder at the entry's path makes read fail with the system's text and its error number,
    // and remove report EISDIR.
    std::filesystem::create_directories(entry_file(dir));  // a folder where the entry should be
    auto read = store.read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Is a directory (os error 21)");
    const auto removed = store.remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().os_code, EISDIR);
    // The folder is empty, so this remove clears the path again.
    std::filesystem::remove(entry_file(dir));

    auto env = test::environment_in(dir);
    test::write_text(dir / "not-a-folder", "x");
    // XDG_CONFIG_HOME names a plain file, so no autostart folder can exist under it and write
    // fails with an os_code and the same message form.
    env.vars["XDG_CONFIG_HOME"] = (dir / "not-a-folder").native();
    test::TestSystem blocked(env);
    const auto written = blocked.autostart(testing::app_id()).write(AutostartLaunch{"/usr/bin/wrenholm", {"--autostart"}});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().os_code.has_value());
    EXPECT_NE(written.error().message.find(" (os error "), std::string::npos);

    // An id holding a path step or an empty id is refused by both write and read.
    for (const char* bad : {"../evil", ""}) {
        EXPECT_FALSE(system.autostart(bad).write(AutostartLaunch{"/usr/bin/wrenholm", {"--autostart"}})) << bad;
        EXPECT_FALSE(system.autostart(bad).read()) << bad;
    }
    EXPECT_FALSE(store.write(AutostartLaunch{"", {"--autostart"}})) << "a launch without a program";
}

}  // namespace
}  // namespace wrenholm
