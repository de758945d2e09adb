/*
 * Tests the Windows system layer. Autostart tests write the Run and StartupApproved registry
 * values of the current user through small raw registry helpers, so what the store writes and
 * reads is checked independently of it, and every test undoes its own changes. Other tests cover
 * the quoting of Run values and Explorer arguments, the known folders used for application data,
 * downloads and the WebView2 profile, and UTF-8 arguments passed to a child probe. The rest covers
 * URL opening through the shell and running a body on a thread with a chosen stack size.
 */
#include "platform/win/system_win.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/win/autostart_store_win.h"
#include "platform/win/known_folders.h"
#include "platform/win/process_launcher_win.h"
#include "platform/win/shell_open_win.h"
#include "platform/win/webview2_profile.h"
#include "platform/win/wide_text.h"
#include "win/win_test_support.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

// --- the autostart entry in the registry of the test prefix -------------------------------------

struct RegistryValue {
    // Stays REG_NONE until a read fills it.
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Reads at most 4096 bytes of any type. RRF_NOEXPAND keeps REG_EXPAND_SZ text unexpanded. Any
// failure, a missing value or one too large for the buffer alike, gives nullopt.
std::optional<RegistryValue> registry_value(std::wstring_view key, const std::wstring& name) {
    RegistryValue value;
    DWORD size = 4096;
    value.data.resize(size);
    if (RegGetValueW(HKEY_CURRENT_USER, std::wstring(key).c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                     &value.type, value.data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The call replaced size with the byte count actually stored, so the buffer shrinks to the
    // value.
    value.data.resize(size);
    return value;
}

// Creates the key when missing. A failing ASSERT here returns from this helper only, not from the
// calling test.
void set_registry_value(std::wstring_view key, const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &opened, nullptr),
              ERROR_SUCCESS);
    // Empty data is written as a null pointer with size zero, which makes a zero-length value.
    EXPECT_EQ(RegSetValueExW(opened, name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(opened);
}

bool key_exists(std::wstring_view key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

// UTF-16 code units as bytes, plus one wide NUL, the form a REG_SZ value is stored in; L"ab" gives
// 6 bytes.
std::vector<BYTE> text_bytes(std::wstring_view text) {
    const auto* first = reinterpret_cast<const BYTE*>(text.data());
    std::vector<BYTE> bytes(first, first + text.size() * sizeof(wchar_t));
    bytes.insert(bytes.end(), sizeof(wchar_t), 0);
    return bytes;
}

// Each test has a value name of its own, and leaves neither value behind, nor an approval key that
// it had to make.
class AutostartStoreWinTest : public ::testing::Test {
protected:
    // Deletes the subkey before its parent, since RegDeleteKeyW cannot remove a key that still has
    // subkeys. Keys are removed only if the fixture found them absent.
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, std::wstring(kRunKey).c_str(), wide_name.c_str());
        RegDeleteKeyValueW(HKEY_CURRENT_USER, std::wstring(kStartupApprovedKey).c_str(), wide_name.c_str());
        if (!approval_key_existed) RegDeleteKeyW(HKEY_CURRENT_USER, std::wstring(kStartupApprovedKey).c_str());
        if (!approval_parent_existed) RegDeleteKeyW(HKEY_CURRENT_USER, std::wstring(kApprovalParent).c_str());
    }

    static constexpr std::wstring_view kApprovalParent = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";

    const std::string name = test::unique_name("autostart");
    const std::wstring wide_name = wide_from_utf8(name);
    // Both flags are taken at construction, before the test body writes anything.
    const bool approval_parent_existed = key_exists(kApprovalParent);
    const bool approval_key_existed = key_exists(kStartupApprovedKey);
    AutostartStoreWin store{name};
    // A program path with a space and non-ASCII text, to exercise quoting and UTF-8 conversion.
    const AutostartLaunch launch{"C:\\Program Files\\萤石课苑\\wrenholm-launcher.exe", {"--autostart"}};
};

TEST_F(AutostartStoreWinTest, WritesTheQuotedProgramAndReadsItBack) {
    // With no value yet, read succeeds and holds no entry.
    auto before = store.read();
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_FALSE(*before);

    ASSERT_TRUE(store.write(launch));
    const auto raw = registry_value(kRunKey, wide_name);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw->data, text_bytes(L"\"C:\\Program Files\\萤石课苑\\wrenholm-launcher.exe\" --autostart"));

    auto after = store.read();
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->launch, launch);
    EXPECT_FALSE((*after)->disabled_by_user);

    // Removing twice: a value another program already deleted is no error.
    EXPECT_TRUE(store.remove());
    EXPECT_TRUE(store.remove());
    EXPECT_FALSE(registry_value(kRunKey, wide_name));
    EXPECT_FALSE(*store.read());
}

// A REG_DWORD under the name is not an entry. After write, the value is REG_SZ again.
TEST_F(AutostartStoreWinTest, OnlyTextValuesAreEntriesAndAnyTextCounts) {
    const DWORD dword = 1;
    const auto* dword_bytes = reinterpret_cast<const BYTE*>(&dword);
    set_registry_value(kRunKey, wide_name, REG_DWORD, {dword_bytes, dword_bytes + sizeof dword});
    EXPECT_FALSE(*store.read());
    // Writing replaces it, type and all.
    ASSERT_TRUE(store.write(launch));
    EXPECT_EQ(registry_value(kRunKey, wide_name)->type, static_cast<DWORD>(REG_SZ));

    struct Case {
        DWORD type;
        std::wstring text;
        AutostartLaunch expected;
    };
    // The REG_MULTI_SZ text is 14 characters, a NUL and "second", 21 in all. The 22nd is the
    // literal's own terminator, so with text_bytes' NUL the value ends in two NULs. Only its first
    // string is read. An empty REG_SZ still counts as an entry with an empty program.
    const Case cases[] = {
        {REG_SZ, L"D:\\other\\client.exe", {"D:\\other\\client.exe", {}}},
        {REG_EXPAND_SZ, L"\"%ProgramFiles%\\c.exe\" -x", {"%ProgramFiles%\\c.exe", {"-x"}}},
        {REG_MULTI_SZ, std::wstring(L"\"C:\\a b\\c.exe\"\0second", 22), {"C:\\a b\\c.exe", {}}},
        {REG_SZ, L"", {"", {}}},
    };
    for (const Case& c : cases) {
        set_registry_value(kRunKey, wide_name, c.type, text_bytes(c.text));
        auto entry = store.read();
        ASSERT_TRUE(entry && *entry) << c.type;
        EXPECT_EQ((*entry)->launch, c.expected) << c.type;
    }
}

TEST_F(AutostartStoreWinTest, TheStartupManagersMarkDisablesOnlyWithFirstByteThree) {
    // Clearing the mark when the approval key does not exist is expected to succeed.
    if (!approval_key_existed) {
        EXPECT_TRUE(store.clear_disabled_mark()) << "no approval key is no error";
    }
    ASSERT_TRUE(store.write(launch));

    struct Case {
        std::optional<std::vector<BYTE>> mark;
        bool disabled;
    };
    const Case cases[] = {
        {std::vector<BYTE>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {std::vector<BYTE>{3}, true},
        {std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {std::vector<BYTE>{}, false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Each case starts from no mark, so earlier cases never leak into it.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, std::wstring(kStartupApprovedKey).c_str(), wide_name.c_str());
        if (c.mark) set_registry_value(kStartupApprovedKey, wide_name, REG_BINARY, *c.mark);
        auto entry = store.read();
        ASSERT_TRUE(entry && *entry);
        EXPECT_EQ((*entry)->disabled_by_user, c.disabled) << (c.mark ? c.mark->size() : 99);
    }

    // A set mark is then cleared: the value is deleted, and clearing again succeeds.
    set_registry_value(kStartupApprovedKey, wide_name, REG_BINARY, {3, 0, 0, 0});
    ASSERT_TRUE(store.clear_disabled_mark());
    EXPECT_FALSE(registry_value(kStartupApprovedKey, wide_name));
    EXPECT_FALSE((*store.read())->disabled_by_user);
    EXPECT_TRUE(store.clear_disabled_mark()) << "a mark already gone is no error";
}

// The program is always quoted, while arguments are quoted only when they contain a space or
// quote, with an inner quote written as \". Each text must parse back to the same launch.
TEST(RunValueText, QuotesTheProgramAndOnlyArgumentsThatNeedIt) {
    struct Case {
        AutostartLaunch launch;
        std::wstring text;
    };
    const Case cases[] = {
        {{"C:\\w.exe", {"--autostart"}}, L"\"C:\\w.exe\" --autostart"},
        {{"C:\\w.exe", {}}, L"\"C:\\w.exe\""},
        {{"C:\\课 苑\\w.exe", {"a b", "x\"y"}}, L"\"C:\\课 苑\\w.exe\" \"a b\" \"x\\\"y\""},
    };
    for (const Case& c : cases) {
        auto text = run_value_text(c.launch);
        ASSERT_TRUE(text) << c.launch.program;
        EXPECT_EQ(*text, c.text);
        EXPECT_EQ(launch_from_run_value(*text), c.launch);
    }
    // A quote would end the program's name early and make the rest arguments.
    EXPECT_FALSE(run_value_text({"C:\\a\" --evil \"b.exe", {}}));
    // A launch without a program gives no text.
    EXPECT_FALSE(run_value_text({"", {"--autostart"}}));
}

// --- folders, paths and the process --------------------------------------------------------------

TEST(SystemWin, FoldersAreTheUsersKnownFolders) {
    SystemWin system;
    auto roaming = known_folder_path(FOLDERID_RoamingAppData);
    ASSERT_TRUE(roaming) << roaming.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(*roaming));

    // The data folder is the roaming folder joined with the name. Names that are empty, dot,
    // dot-dot, hold a separator or are drive-relative are refused.
    auto data = system.app_data_dir("cn.quorvane.wrenholm");
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(*data, *roaming / L"cn.quorvane.wrenholm");
    auto chinese = system.app_data_dir("萤石");
    ASSERT_TRUE(chinese);
    EXPECT_EQ(chinese->filename().wstring(), L"萤石");
    for (const std::string bad : {"", ".", "..", "a\\b", "a/b", "C:x"}) {
        EXPECT_FALSE(system.app_data_dir(bad)) << bad;
    }

    auto downloads = system.download_dir();
    ASSERT_TRUE(downloads) << downloads.error().message;
    EXPECT_TRUE(downloads->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*downloads));
    EXPECT_NE(*downloads, *roaming);

    const std::filesystem::path temp = system.temp_dir();
    EXPECT_TRUE(std::filesystem::is_directory(temp));
    EXPECT_TRUE(temp.has_filename()) << "named without a trailing separator";

    auto exe = system.current_exe();
    ASSERT_TRUE(exe);
    // The current executable is this test program.
    EXPECT_EQ(exe->filename(), L"wrenholm_win_tests.exe");
    EXPECT_EQ(system.process_id(), GetCurrentProcessId());
}

TEST(SystemWin, ArgumentsArriveAsTheyWereGivenInUtf8) {
    // The list includes an empty argument, a quote, a trailing backslash and non-ASCII text, all
    // of which need quoting on the command line.
    const std::vector<std::string> given = {"萤石课苑", "a b", "x\"y", "C:\\dir\\", "", "--autostart"};
    std::vector<std::string> arguments{"args"};
    arguments.insert(arguments.end(), given.begin(), given.end());
    ProcessLauncherWin launcher;
    auto child = launcher.start({utf8_from_wide((test::program_dir() / "wrenholm_win_child_probe.exe").wstring()),
                                 arguments});
    ASSERT_TRUE(child) << child.error().message;
    auto exit = (*child)->wait(4096, std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(exit) << exit.error().message;
    // The child prints the mode "args" and then each argument on its own line, so the expected
    // output is built in that order.
    std::string expected = "args\n";
    for (const std::string& argument : given) expected += argument + "\n";
    EXPECT_EQ(exit->output, expected);
}

// The path is always one quoted name after "/select,", so commas and " -e" inside it stay part of
// the name. Forward slashes become backslashes, and a quote or line break is refused.
TEST(ExplorerSelectArgument, KeepsThePathOneQuotedName) {
    struct Case {
        std::filesystem::path file;
        std::wstring argument;
    };
    const Case cases[] = {
        {L"C:\\Users\\t\\Downloads\\a.zip", L"/select,\"C:\\Users\\t\\Downloads\\a.zip\""},
        {L"C:\\Users\\t\\Down loads\\课 件.zip", L"/select,\"C:\\Users\\t\\Down loads\\课 件.zip\""},
        {L"C:\\d\\a,b, -e,c.txt", L"/select,\"C:\\d\\a,b, -e,c.txt\""},
        {L"C:/Users/t/Downloads/a.zip", L"/select,\"C:\\Users\\t\\Downloads\\a.zip\""},
    };
    for (const Case& c : cases) {
        auto argument = explorer_select_argument(c.file);
        ASSERT_TRUE(argument) << c.file;
        EXPECT_EQ(*argument, c.argument);
    }
    for (const std::wstring bad : {L"C:\\d\\a\" /root,C:\\x\"", L"C:\\d\\line\nbreak.txt"}) {
        EXPECT_FALSE(explorer_select_argument(bad));
    }
}

// After a download saved without a named file, Explorer opens "Downloads" in the profile folder the
// environment names, or the working folder without one; the folder is one quoted name.
TEST(DownloadFolderForExplorer, IsDownloadsInTheUsersProfileOrTheWorkingFolder) {
    // Saves USERPROFILE, whose value is at most 32767 characters, and restores it at the end only
    // if it was set.
    std::wstring saved(32768, L'\0');
    const DWORD had = GetEnvironmentVariableW(L"USERPROFILE", saved.data(), static_cast<DWORD>(saved.size()));
    saved.resize(had);
    ASSERT_TRUE(SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\教师 一"));
    EXPECT_EQ(profile_downloads_folder(), std::filesystem::path(L"C:\\Users\\教师 一\\Downloads"));
    auto argument = explorer_folder_argument(profile_downloads_folder());
    ASSERT_TRUE(argument);
    EXPECT_EQ(*argument, L"\"C:\\Users\\教师 一\\Downloads\"");
    ASSERT_TRUE(SetEnvironmentVariableW(L"USERPROFILE", nullptr));
    // Without USERPROFILE the folder is ".", still quoted as one name.
    EXPECT_EQ(profile_downloads_folder(), std::filesystem::path(L"."));
    EXPECT_EQ(*explorer_folder_argument(profile_downloads_folder()), L"\".\"");
    EXPECT_FALSE(explorer_folder_argument(L"C:\\d\" /root,C:\\x"));
    if (had > 0) SetEnvironmentVariableW(L"USERPROFILE", saved.c_str());
}

// The browser profile stays on this computer, in the local application data folder.
TEST(WebView2Profile, LivesInTheLocalApplicationDataFolder) {
    // The profile folder is local application data joined with the identifier and "webview". It
    // refuses the same bad names as app_data_dir.
    auto local = known_folder_path(FOLDERID_LocalAppData);
    ASSERT_TRUE(local) << local.error().message;
    auto roaming = known_folder_path(FOLDERID_RoamingAppData);
    ASSERT_TRUE(roaming);
    ASSERT_NE(*local, *roaming);
    auto profile = webview2_profile_folder("cn.quorvane.wrenholm");
    ASSERT_TRUE(profile) << profile.error().message;
    EXPECT_EQ(*profile, *local / L"cn.quorvane.wrenholm" / L"webview");
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "C:x"}) EXPECT_FALSE(webview2_profile_folder(bad)) << bad;
}

// A URL no program takes fails with the shell's own number, in decimal, for the box the user reads.
TEST(UrlScheme, AFailedOpenIsTheShellsNumberInDecimal) {
    // An unknown scheme makes the shell fail with a code of at most 32, its failure range. The
    // message is that code in decimal.
    auto opened = open_url_win("wrenholm-no-such-scheme-handler:x");
    ASSERT_FALSE(opened);
    ASSERT_TRUE(opened.error().os_code.has_value());
    EXPECT_LE(*opened.error().os_code, 32);
    EXPECT_EQ(opened.error().message, std::to_string(*opened.error().os_code));
}

TEST(UrlScheme, OnlyUrlsReachTheShell) {
    for (const std::string url : {"https://share.example/s/1", "file:///C:/Users/t/Downloads", "ms-settings:x"}) {
        EXPECT_TRUE(has_url_scheme(url)) << url;
    }
    // Rejected: a path, a bare file name, an empty string, an empty scheme, a scheme starting with
    // a digit, and a UNC path.
    for (const std::string not_url : {"C:\\Windows\\system32\\calc.exe", "calc.exe", "", ":x", "1a:b", "\\\\host\\s"}) {
        EXPECT_FALSE(has_url_scheme(not_url)) << not_url;
    }
    // open_uri refuses a program path instead of handing it to the shell.
    EXPECT_FALSE(SystemWin().open_uri("C:\\Windows\\system32\\calc.exe"));
}

TEST(SystemWin, RunsTheBodyOnAThreadWithTheStackAsked) {
    SystemWin system;
    DWORD body_thread = 0;
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    // Asks for an 8 MiB stack. The body runs on another thread and records its stack limits.
    auto ran = system.run_with_stack(8 * 1024 * 1024, "app-context", [&] {
        body_thread = GetCurrentThreadId();
        GetCurrentThreadStackLimits(&low, &high);
        // Deep enough to overflow the default 1 MiB reservation.
        volatile char deep[4 * 1024 * 1024];
        // Writing both ends of the volatile array keeps the 4 MiB frame in use.
        deep[0] = 1;
        deep[sizeof deep - 1] = deep[0];
    });
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_NE(body_thread, GetCurrentThreadId());
    // The thread's stack must span at least the 8 MiB asked for.
    EXPECT_GE(high - low, 8U * 1024 * 1024);

    // An exception thrown by the body comes back as an error whose message contains the
    // exception's text.
    auto thrown = system.run_with_stack(1 << 20, "thrower", [] { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown);
    EXPECT_NE(thrown.error().message.find("boom"), std::string::npos);
}

}  // namespace
}  // namespace wrenholm
