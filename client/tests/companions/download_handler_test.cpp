#include <gtest/gtest.h>

#include "companions/download_fixture.h"
#include "companions/download_handler.h"
#include "companions/download_notices.h"
#include "companions/installer_confirmation.h"

namespace wrenholm {
namespace {

using testing::DownloadFixture;

class DownloadHandlerTest : public DownloadFixture {};

TEST_F(DownloadHandlerTest, ADownloadGoesUnderItsFragmentsNameWithAPill) {
    const DownloadDecision decision = sim.desktop.download("main", {"blob:https://h/1#%E6%8A%A5%E8%A1%A8.xlsx", "x.bin"});
    EXPECT_FALSE(decision.cancel);
    EXPECT_EQ(decision.destination, utf8_from_path(download_dir() / path_from_utf8("报表.xlsx")));
    ASSERT_EQ(window_scripts().size(), 1u);
    EXPECT_NE(window_scripts()[0].find(R"("text":"正在下载 报表.xlsx…")"), std::string::npos);
    EXPECT_EQ(downloads->size(), 0u);  // not an installer: nothing is tracked
}

TEST_F(DownloadHandlerTest, WithoutADownloadFolderTheTemporaryFolderIsUsed) {
    struct Case {
        const char* operation;
        const char* text;
        std::string name;
    };
    // No folder is named, or the one named cannot be made.
    for (const Case& c : {Case{"download_dir", "no such folder", "a.csv"},
                          Case{"fs.create_directories", "Permission denied (os error 13)", "b.csv"}}) {
        sim.fail(c.operation, c.text);
        const DownloadDecision decision = sim.desktop.download("main", {"blob:https://h/1#" + c.name, ""});
        EXPECT_EQ(decision.destination, utf8_from_path(sim.system.root() / "tmp" / path_from_utf8(c.name))) << c.operation;
        sim.heal(c.operation);
    }
}

TEST_F(DownloadHandlerTest, TwoDownloadsThatStartTogetherGetTwoFiles) {
    const auto first = sim.desktop.download("main", {"blob:https://h/1#r.pdf", ""});
    const auto second = sim.desktop.download("main", {"blob:https://h/2#r.pdf", ""});
    EXPECT_EQ(first.destination, utf8_from_path(download_dir() / "r.pdf"));
    EXPECT_EQ(second.destination, utf8_from_path(download_dir() / "r (1).pdf"));
    // The first ends and its file is there: the name stays taken by the file.
    write_file(download_dir() / "r.pdf", "x");
    sim.desktop.download_finished("main", {"blob:https://h/1#r.pdf", *first.destination, true});
    EXPECT_EQ(sim.desktop.download("main", {"blob:https://h/3#r.pdf", ""}).destination,
              utf8_from_path(download_dir() / "r (2).pdf"));
    // A failed download leaves no file: its name is free again once it ended.
    sim.desktop.download_finished("main", {"blob:https://h/2#r.pdf", *second.destination, false});
    EXPECT_EQ(sim.desktop.download("main", {"blob:https://h/4#r.pdf", ""}).destination,
              utf8_from_path(download_dir() / "r (1).pdf"));
}

TEST_F(DownloadHandlerTest, ASuccessShowsTheToastAndRevealsTheFileOnAWorker) {
    const auto decision = sim.desktop.download("main", {"blob:https://h/1#a.csv", ""});
    sim.desktop.download_finished("main", {"blob:https://h/1#a.csv", *decision.destination, true});
    EXPECT_EQ(toasts(), 1u);
    EXPECT_NE(window_scripts().back().find(R"("message":"已保存到下载目录：a.csv")"), std::string::npos);
    EXPECT_TRUE(log_with("reveal_file").empty());  // not on the loop thread
    settle();
    EXPECT_EQ(log_with("reveal_file"), std::vector<std::string>{"reveal_file " + *decision.destination});
    EXPECT_TRUE(log_with("open_uri").empty());
}

TEST_F(DownloadHandlerTest, AFailureRevealsNothingAndAnUnnamedSaveOpensTheFolder) {
    sim.desktop.download_finished("main", {"blob:https://h/1#a.csv", "", false});
    settle();
    EXPECT_NE(window_scripts().back().find(R"("message":"下载失败，请重试")"), std::string::npos);
    EXPECT_TRUE(log_with("reveal_file").empty());

    sim.desktop.download_finished("main", {"blob:https://h/2#b.csv", "", true});
    settle();
    EXPECT_TRUE(log_with("reveal_file").empty());
    EXPECT_EQ(log_with("show_download_folder"), std::vector<std::string>{"show_download_folder"});
    EXPECT_TRUE(log_with("open_uri").empty());
}

TEST_F(DownloadHandlerTest, OnlyTheMakersInstallerBlobsAreTracked) {
    const std::string app_host(build_settings::app_host);
    const std::string main_host(build_settings::main_host);
    struct Case {
        std::string url;
        bool tracked;
    };
    const std::vector<Case> cases = {
        {"blob:https://" + app_host + "/1#Quorvane-Online-3.0.10.exe", true},
        {"blob:https://" + main_host + "/1#Quorvane-Online-3.0.10.exe", true},
        {"blob:https://" + app_host + ":443/1#Quorvane-Online-x.exe", true},
        {"blob:https://" + app_host + "/1#Quorvane-Online-%E7%89%88.exe", true},
        {"blob:https://" + app_host + ":8443/1#Quorvane-Online-x.exe", false},
        {"blob:https://u@" + app_host + "/1#Quorvane-Online-x.exe", false},
        {"blob:https://:p@" + app_host + "/1#Quorvane-Online-x.exe", false},
        {"https://" + app_host + "/Quorvane-Online-x.exe", false},
        {"blob:http://" + app_host + "/1#Quorvane-Online-x.exe", false},
        {"blob:https://" + app_host + ".evil.example/1#Quorvane-Online-x.exe", false},
        {"blob:https://evil.example/1#Quorvane-Online-x.exe", false},
        {"blob:https://" + app_host + "/1#quorvane-online-x.exe", false},
        {"blob:https://" + app_host + "/1#Quorvane-Online-x.EXE", false},
        {"blob:https://" + app_host + "/1", false},
    };
    for (const Case& c : cases) {
        const auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(is_tracked_installer_download(*url), c.tracked) << c.url;
    }
}

TEST(PruneDownloads, DropsEntriesOlderThan599WholeSeconds) {
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto recorded_at = [](std::chrono::steady_clock::time_point started) {
        DownloadEntry entry;
        entry.started = started;
        return entry;
    };
    DownloadEntries entries;
    entries["new"] = recorded_at(now - std::chrono::seconds(10));
    entries["edge"] = recorded_at(now - std::chrono::milliseconds(599'999));
    entries["old"] = recorded_at(now - std::chrono::seconds(600));
    prune_downloads(entries, now);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries.contains("old"));
}

TEST_F(DownloadHandlerTest, OldEntriesGoOnlyWhenTheNextInstallerIsRecorded) {
    const std::string first = installer_url("Quorvane-Online-1.exe");
    sim.desktop.download("main", {first, ""});
    pass(std::chrono::seconds(601));
    EXPECT_TRUE(downloads->entry(first));
    sim.desktop.download("main", {installer_url("Quorvane-Online-2.exe"), ""});
    EXPECT_FALSE(downloads->entry(first));
    EXPECT_EQ(downloads->size(), 1u);
}

}  // namespace
}  // namespace wrenholm
