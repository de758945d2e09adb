#include <gtest/gtest.h>

#include "companions/download_fixture.h"
#include "companions/installer_confirmation.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

const std::string kInstaller = "MZ" + std::string(70'000, '\x90') + "end";

std::string args(const std::string& url, std::uint64_t size, const std::string& sha256) {
    return to_json_compact(Json{{"url", url}, {"size", size}, {"sha256", sha256}});
}

TEST(InstallerArguments, AreCheckedInOrder) {
    const std::string url = testing::DownloadFixture::installer_url();
    const std::string digest(64, 'a');
    struct Case {
        const char* what;
        std::string window;
        std::string url;
        std::uint64_t size;
        std::string sha256;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"valid", "main", url, 1000, digest, std::nullopt},
        {"smallest and largest size", "main", url, 2, digest, std::nullopt},
        {"largest size", "main", url, 209'715'200, digest, std::nullopt},
        {"upper-case digest", "main", url, 1000, std::string(64, 'F'), std::nullopt},
        {"URL first, from any window", "mini", "not a url", 1000, digest, "下载地址无效"},
        {"another window", "mini", url, 1000, digest, "安装包确认参数无效"},
        {"size 1", "main", url, 1, digest, "安装包确认参数无效"},
        {"size above 200 MiB", "main", url, 209'715'201, digest, "安装包确认参数无效"},
        {"63 digits", "main", url, 1000, std::string(63, 'a'), "安装包确认参数无效"},
        {"65 digits", "main", url, 1000, std::string(65, 'a'), "安装包确认参数无效"},
        {"not hexadecimal", "main", url, 1000, std::string(63, 'a') + "g", "安装包确认参数无效"},
        {"plain https URL", "main", "https://" + std::string(build_settings::app_host) + "/Quorvane-Online-1.exe", 1000,
         digest, "安装包确认参数无效"},
    };
    for (const Case& c : cases) {
        const auto checked = check_installer_arguments(c.window, c.url, c.size, c.sha256);
        if (c.error) {
            ASSERT_FALSE(checked) << c.what;
            EXPECT_EQ(checked.error().message, *c.error) << c.what;
        } else {
            ASSERT_TRUE(checked) << c.what << ": " << checked.error().message;
            EXPECT_EQ(checked->sha256, c.sha256 == digest ? digest : std::string(64, 'f')) << c.what;
        }
    }
}

TEST(InstallerResult, NamesBytesThenFolderOpened) {
    EXPECT_EQ(to_json_compact(serialize_installer_result(123, true)), R"({"bytes":123,"folderOpened":true})");
}

class InstallerConfirmationTest : public testing::DownloadFixture {
protected:
    std::shared_ptr<SimPageCall> confirm(const std::string& sha256 = sha256_hex(kInstaller),
                                         std::uint64_t size = kInstaller.size(), const std::string& label = "main") {
        auto handle = sim.desktop.page_call(label, "confirm_installer_download", args(url, size, sha256));
        settle();
        return handle;
    }
    // The web view asks where the installer goes; the handler answers.
    std::filesystem::path request() {
        const auto decision = sim.desktop.download("main", {url, "x.exe"});
        return path_from_utf8(*decision.destination);
    }
    void finished(bool success) {
        sim.desktop.download_finished("main", {url, utf8_from_path(path), success});
        settle();
    }

    const std::string url = installer_url();
    std::filesystem::path path;
};

TEST_F(InstallerConfirmationTest, ACallBeforeTheDownloadWaitsForItAndTheFinishReportsOnce) {
    const auto call = confirm();
    pass(1s);
    EXPECT_FALSE(call->settled());
    path = request();
    EXPECT_EQ(path, download_dir() / "Quorvane-Online-3.0.10.exe");
    write_file(path, kInstaller.substr(0, 100));  // still arriving
    pass(1s);
    EXPECT_FALSE(call->settled());
    write_file(path, kInstaller);
    finished(true);  // the finish is reported before the next attempt looks
    pass(200ms);
    ASSERT_TRUE(call->settled());
    EXPECT_TRUE(call->ok) << call->value;
    EXPECT_EQ(call->value, Json::parse(R"({"bytes":70005,"folderOpened":true})"));
    EXPECT_EQ(toasts(), 1u);
    EXPECT_EQ(log_with("reveal_file"), std::vector<std::string>{"reveal_file " + utf8_from_path(path)});
}

TEST_F(InstallerConfirmationTest, AVerifiedFileIsReportedByTheConfirmationAndTheLaterFinishShowsNothing) {
    path = request();
    write_file(path, kInstaller);
    const auto call = confirm();
    ASSERT_TRUE(call->settled());
    EXPECT_EQ(call->value, Json::parse(R"({"bytes":70005,"folderOpened":true})"));
    finished(true);
    EXPECT_EQ(toasts(), 1u);
    EXPECT_EQ(log_with("reveal_file").size(), 1u);
}

TEST_F(InstallerConfirmationTest, AnUpperCaseDigestMatches) {
    path = request();
    write_file(path, kInstaller);
    std::string upper = sha256_hex(kInstaller);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto call = confirm(upper);
    ASSERT_TRUE(call->settled());
    EXPECT_TRUE(call->ok) << call->value;
}

TEST_F(InstallerConfirmationTest, WhileTheFinishIsStillRevealingTheConfirmationWaitsForItsResult) {
    sim.fail("reveal_file", "no file manager");
    path = request();
    write_file(path, kInstaller);
    // The confirmation reads the file while the finish is being reported: the reveal still waits
    // on its worker when the read comes back.
    const auto call = sim.desktop.page_call("main", "confirm_installer_download", args(url, kInstaller.size(), sha256_hex(kInstaller)));
    sim.loop.run_until_idle();
    sim.desktop.download_finished("main", {url, utf8_from_path(path), true});
    sim.loop.run_until_idle();
    settle();
    EXPECT_FALSE(call->settled());
    pass(200ms);
    ASSERT_TRUE(call->settled());
    EXPECT_EQ(call->value, Json::parse(R"({"bytes":70005,"folderOpened":false})"));
    EXPECT_EQ(toasts(), 1u);
}

TEST_F(InstallerConfirmationTest, AFailedDownloadEndsTheWaitWithItsOwnText) {
    const auto call = confirm();
    path = request();
    finished(false);
    pass(200ms);
    ASSERT_TRUE(call->settled());
    EXPECT_EQ(call->error(), "安装包保存失败，请重试");
    EXPECT_EQ(toasts(), 1u);
    EXPECT_TRUE(log_with("reveal_file").empty());
}

TEST_F(InstallerConfirmationTest, AWrongFileEndsAtTheDeadlineAndIsReadOnlyOnceWhileUnchanged) {
    path = request();
    std::string forged = kInstaller;
    forged[10] = 'x';
    write_file(path, forged);
    const auto call = confirm();
    // Put the right bytes in place behind the same size and time: a file that did not change to
    // the eye is not read again, so the wait goes on.
    const auto stamp = std::filesystem::last_write_time(path);
    write_file(path, kInstaller);
    std::filesystem::last_write_time(path, stamp);
    pass(30s);
    EXPECT_FALSE(call->settled());
    // Once it changes it is read again.
    std::filesystem::last_write_time(path, stamp + 1s);
    pass(200ms);
    ASSERT_TRUE(call->settled());
    EXPECT_TRUE(call->ok);

    // A file that never verifies: the deadline's text after 60 s, not before.
    const std::string other_url = installer_url("Quorvane-Online-other.exe");
    const auto other = sim.desktop.download("main", {other_url, ""});
    write_file(path_from_utf8(*other.destination), "MZ" + std::string(100, 'y'));
    const auto late = sim.desktop.page_call("main", "confirm_installer_download",
                                            args(other_url, 102, std::string(64, '0')));
    settle();
    pass(59'900ms);
    EXPECT_FALSE(late->settled());
    pass(300ms);
    ASSERT_TRUE(late->settled());
    EXPECT_EQ(late->error(), "安装包尚未保存完成，请检查系统下载目录后重试");
}

TEST_F(InstallerConfirmationTest, AFileThatCannotBeReadForAWhileIsReadAgain) {
    path = request();
    write_file(path, kInstaller);
    sim.fail("fs.open_read", "Permission denied (os error 13)");
    const auto call = confirm();
    pass(1s);
    EXPECT_FALSE(call->settled());
    EXPECT_TRUE(std::ranges::any_of(sim.files.log(), [](const std::string& line) {
        return line.starts_with("fs.open_read") && line.ends_with("[failed]");
    }));
    sim.heal("fs.open_read");
    pass(200ms);
    ASSERT_TRUE(call->settled());
    EXPECT_TRUE(call->ok) << call->value;
}

TEST_F(InstallerConfirmationTest, AFileThatDoesNotBeginWithMzNeverVerifies) {
    path = request();
    const std::string not_exe = "ZM" + kInstaller.substr(2);
    write_file(path, not_exe);
    const auto call = confirm(sha256_hex(not_exe));
    pass(61s);
    ASSERT_TRUE(call->settled());
    EXPECT_EQ(call->error(), "安装包尚未保存完成，请检查系统下载目录后重试");
}

TEST_F(InstallerConfirmationTest, TwoCallsForOneUrlShareOneReport) {
    path = request();
    const auto first = sim.desktop.page_call("main", "confirm_installer_download", args(url, kInstaller.size(), sha256_hex(kInstaller)));
    const auto second = sim.desktop.page_call("main", "confirm_installer_download", args(url, kInstaller.size(), sha256_hex(kInstaller)));
    settle();
    write_file(path, kInstaller);
    pass(200ms);
    ASSERT_TRUE(first->settled());
    // The second finds the first reporting and takes its result at its next attempt.
    pass(150ms);
    ASSERT_TRUE(second->settled());
    EXPECT_EQ(first->value, second->value);
    EXPECT_EQ(toasts(), 1u);
    EXPECT_EQ(log_with("reveal_file").size(), 1u);
}

TEST_F(InstallerConfirmationTest, CallsForOneUrlRunSideBySideEachWithItsOwnDeadline) {
    path = request();
    write_file(path, "MZ" + std::string(kInstaller.size() - 2, 'y'));
    const auto wrong = sim.desktop.page_call("main", "confirm_installer_download", args(url, kInstaller.size(), std::string(64, 'b')));
    settle();
    pass(30s);
    const auto late = sim.desktop.page_call("main", "confirm_installer_download", args(url, kInstaller.size(), std::string(64, 'b')));
    settle();
    pass(30'100ms);
    ASSERT_TRUE(wrong->settled());
    EXPECT_EQ(wrong->error(), "安装包尚未保存完成，请检查系统下载目录后重试");
    EXPECT_FALSE(late->settled());  // its 60 s began when it came

    // A right call beside a wrong one is answered as soon as the file is there.
    const auto right = sim.desktop.page_call("main", "confirm_installer_download", args(url, kInstaller.size(), sha256_hex(kInstaller)));
    settle();
    const auto wrong_stamp = std::filesystem::last_write_time(path);
    write_file(path, kInstaller);
    // The rewrite keeps the size, so only its time tells it apart, and the simulated file system reads
    // times through std::filesystem, which with MinGW counts whole seconds: a rewrite within the second
    // would look unchanged there. The time is put where a later write would leave it.
    std::filesystem::last_write_time(path, wrong_stamp + 1s);
    pass(200ms);
    ASSERT_TRUE(right->settled());
    EXPECT_TRUE(right->ok) << right->value;
    EXPECT_EQ(toasts(), 1u);
    EXPECT_FALSE(late->settled());
    pass(30s);
    ASSERT_TRUE(late->settled());
    EXPECT_EQ(late->error(), "安装包尚未保存完成，请检查系统下载目录后重试");
}

class UnregisteredDownloadsTest : public InstallerConfirmationTest {
protected:
    UnregisteredDownloadsTest() { register_downloads = false; }
};

TEST_F(UnregisteredDownloadsTest, TheCallFailsWithoutTheDownloadState) {
    const auto call = confirm();
    ASSERT_TRUE(call->settled());
    EXPECT_EQ(call->error(), "下载状态不可用");
}

TEST_F(InstallerConfirmationTest, AMissingArgumentIsRefusedBeforeAnything) {
    const auto call = sim.desktop.page_call("main", "confirm_installer_download", R"({"url":"x","sha256":"y"})");
    settle();
    EXPECT_EQ(call->error(), "invalid args `size` for command `confirm_installer_download`: command confirm_installer_download missing required key size");
}

}  // namespace
}  // namespace wrenholm
