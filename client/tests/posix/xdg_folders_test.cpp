/*
 * Tests the POSIX folder lookups that a TestSystem exposes: the application data folder, the
 * user-dirs.dirs parser, the download folder, and the temporary folder, arguments and executable
 * path. Each check builds an environment inside a temporary directory with test::environment_in,
 * then edits its variables or files. It constructs a new TestSystem after those edits and compares
 * what the lookup returns with a path derived from that home.
 */
#include <gtest/gtest.h>

#include "platform/posix/xdg_dirs.h"
#include "posix/posix_test_support.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using test::TempDir;


TEST(XdgFolders, AppDataDirFollowsXdgDataHome) {
    TempDir dir;
    const auto home = dir / "home";
    struct Case {
        std::optional<std::string> data_home;
        std::filesystem::path expected;
    };
    // An absolute XDG_DATA_HOME is used as given; unset, empty or relative values all fall back to
    // $HOME/.local/share/<app id>.
    const Case cases[] = {
        {"/srv/data", ("/srv/data/" + testing::app_id())},
        {std::nullopt, home / (".local/share/" + testing::app_id())},
        {"", home / (".local/share/" + testing::app_id())},
        {"relative/data", home / (".local/share/" + testing::app_id())},
    };
    for (const auto& c : cases) {
        auto env = test::environment_in(dir);
        if (c.data_home) {
            env.vars["XDG_DATA_HOME"] = *c.data_home;
        }
        test::TestSystem system(env);
        EXPECT_EQ(system.app_data_dir(testing::app_id()), c.expected) << c.data_home.value_or("(unset)");
    }
    // The lookups above only compute a path: none of them created the default folder.
    EXPECT_FALSE(std::filesystem::exists(home / (".local/share/" + testing::app_id())));

    auto env = test::environment_in(dir);
    test::TestSystem system(env);
    // Application ids that are empty, name a parent, or hold a slash yield no path at all.
    for (const char* bad : {"", "..", "../elsewhere", "a/b"}) {
        EXPECT_FALSE(system.app_data_dir(bad)) << bad;
    }
    env.vars.erase("HOME");
    env.account_home = "/home/from-passwd";
    EXPECT_EQ(test::TestSystem(env).app_data_dir(testing::app_id()),
              std::filesystem::path(("/home/from-passwd/.local/share/" + testing::app_id())));
    env.account_home.reset();
    EXPECT_FALSE(test::TestSystem(env).app_data_dir(testing::app_id()));
}

TEST(XdgFolders, ParsesUserDirsAsXdgUserDirsWritesThem) {
    const std::filesystem::path home = "/home/t";
    struct Case {
        const char* text;
        std::optional<std::filesystem::path> expected;
    };
    // Rules traced by these cases: the last valid line wins, and a later invalid line does not
    // override it. A trailing slash is dropped, and \" and \$ are unescaped. $HOME counts only
    // when followed by a slash. Commented, relative, unquoted, unterminated or differently named
    // lines give nothing.
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         home / "Téléchargements"},
        {"XDG_DOWNLOAD_DIR=\"/srv/dl/\"", "/srv/dl"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"DL\\\" \\$x\"\n", home / "My \"DL\" $x"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home / "b"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", home / "a"},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/dl\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", std::nullopt},
        {"XDG_DOWNLOAD_DIRS=\"$HOME/other\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_user_dir(c.text, "XDG_DOWNLOAD_DIR", home), c.expected) << c.text;
    }
}

TEST(XdgFolders, DownloadDirComesFromTheEnvironmentUserDirsOrTheHomeFolder) {
    struct Case {
        const char* what;
        std::optional<std::string> env_value;
        std::optional<std::string> user_dirs;     // in $XDG_CONFIG_HOME (or ~/.config when unset)
        bool config_home_unset = false;
        bool make_downloads = false;              // ~/Downloads exists
        std::optional<std::string> expected;      // below home unless absolute; nothing: an error
    };
    // Precedence shown here: an absolute XDG_DOWNLOAD_DIR variable, then user-dirs.dirs, then an
    // existing ~/Downloads. A relative variable value is skipped in favour of the file.
    const Case cases[] = {
        {"environment", "/srv/dl", "XDG_DOWNLOAD_DIR=\"$HOME/ignored\"\n", false, true, "/srv/dl"},
        {"relative environment value", "dl", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", false, false,
         "Téléchargements"},
        {"user-dirs.dirs", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", false, true,
         "Téléchargements"},
        {"user-dirs.dirs under ~/.config", std::nullopt, "XDG_DOWNLOAD_DIR=\"/mnt/dl\"\n", true, false, "/mnt/dl"},
        {"no line, ~/Downloads exists", std::nullopt, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", false, true, "Downloads"},
        {"nothing at all", std::nullopt, std::nullopt, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets its own temporary directory, so files written for one case cannot affect
        // the next.
        TempDir dir;
        auto env = test::environment_in(dir);
        const std::filesystem::path home = env.vars["HOME"];
        if (c.env_value) {
            env.vars["XDG_DOWNLOAD_DIR"] = *c.env_value;
        }
        if (c.config_home_unset) {
            env.vars.erase("XDG_CONFIG_HOME");
        }
        if (c.user_dirs) {
            // The file goes under ~/.config when the case erased XDG_CONFIG_HOME, otherwise under
            // dir/config.
            const std::filesystem::path config = c.config_home_unset ? home / ".config" : dir / "config";
            test::write_text(config / "user-dirs.dirs", *c.user_dirs);
        }
        if (c.make_downloads) {
            std::filesystem::create_directory(home / "Downloads");
        }
        const auto result = test::TestSystem(env).download_dir();
        if (!c.expected) {
            EXPECT_FALSE(result) << c.what;
            continue;
        }
        // Expected values starting with '/' are taken as-is; others join the home, e.g.
        // "Downloads" becomes <home>/Downloads.
        const std::filesystem::path expected = c.expected->front() == '/' ? std::filesystem::path(*c.expected) : home / *c.expected;
        EXPECT_EQ(result, expected) << c.what;
    }
}

TEST(XdgFolders, TempDirArgumentsAndPaths) {
    TempDir dir;
    auto env = test::environment_in(dir, {"/opt/w/wrenholm", "", "\xff"});
    EXPECT_EQ(test::TestSystem(env).temp_dir(), std::filesystem::path("/tmp"));
    env.vars["TMPDIR"] = "/var/tmp/mine";
    EXPECT_EQ(test::TestSystem(env).temp_dir(), std::filesystem::path("/var/tmp/mine"));
    // A relative TMPDIR is ignored just as an unset one is, giving /tmp.
    env.vars["TMPDIR"] = "relative";
    EXPECT_EQ(test::TestSystem(env).temp_dir(), std::filesystem::path("/tmp"));

    test::TestSystem system(env);
    EXPECT_EQ(system.args(), (std::vector<std::string>{"/opt/w/wrenholm", "", "\xff"}));
    EXPECT_EQ(system.current_dir(), std::filesystem::current_path().native());
    const auto exe = system.current_exe();
    ASSERT_TRUE(exe);
    // Without a program set, the executable is the running test binary itself.
    EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
    // The path is the one found at start-up, even once the file is gone (a package upgrade replaced it).
    env.program = "/opt/w/wrenholm";
    EXPECT_EQ(test::TestSystem(env).current_exe(), std::filesystem::path("/opt/w/wrenholm"));
    // Built from no arguments at all, the process environment still finds its program through the
    // running executable.
    EXPECT_TRUE(std::filesystem::equivalent(PosixEnvironment::of_process(0, nullptr).program, "/proc/self/exe"));
}

}  // namespace
}  // namespace wrenholm
