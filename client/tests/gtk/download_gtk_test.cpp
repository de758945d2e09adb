/*
 * Tests a window's download handlers in a real web view, where pages click links served by a
 * loopback HTTP server or built from a blob. DownloadLog records each request, progress report and
 * finish that the window delivers, and its decide callback picks the destination or refuses. Each
 * test pumps the GTK loop until the expected number of finishes has arrived. It then compares the
 * saved file with what was served. Every test starts with an empty downloads folder under the
 * testbed's work directory, and TearDown closes the window labelled downloads.
 */
#include <gtest/gtest.h>


#include "gtk/gtk_testbed.h"
#include "gtk/loopback_http_server.h"
#include "temp_dir.h"

namespace wrenholm::gtk_test {
namespace {

// What a window's download handlers saw.
struct DownloadLog {
    std::vector<DownloadRequest> requested;
    std::vector<DownloadProgress> progress;
    std::vector<DownloadFinished> finished;
    // Must be set before any download starts: the request handler calls it without a check and
    // hands its decision back to the window as the answer.
    std::function<DownloadDecision(const DownloadRequest&)> decide;

    // The handlers capture this, so the log has to stay alive for as long as the window may report
    // downloads to it.
    DownloadHandlers handlers() {
        return DownloadHandlers{
            [this](const DownloadRequest& r) {
                requested.push_back(r);
                return decide(r);
            },
            [this](const DownloadProgress& p) { progress.push_back(p); },
            [this](const DownloadFinished& f) { finished.push_back(f); },
        };
    }
};

class DownloadGtkTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testbed().work_dir / "downloads";
        // Emptying the folder first means a file left by an earlier test or run cannot make the
        // read-back checks pass.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // Closing by label and then running pending events means the next test does not meet a
        // leftover window with the same label.
        if (auto window = testbed().desktop->find_window("downloads")) (void)window->close();
        pump_pending();
    }
    std::filesystem::path folder_;
};

TEST_F(DownloadGtkTest, AFileThePageCannotShowIsSavedWhereTheHandlerSays) {
    // 300 * 1024 = 307200 bytes, so the last progress report must show both received and total
    // equal to 307200.
    const std::string installer(300 * 1024, 'x');
    LoopbackHttpServer server({{"/setup.exe", {"application/octet-stream", installer}},
                               {"/refused.exe", {"application/x-msdownload", "MZ"}}});
    testbed().pages["/downloads.html"] = html_page(
        "<a id=\"get\" href=\"" + server.url("/setup.exe") + "\">get</a>"
        "<a id=\"refused\" href=\"" + server.url("/refused.exe") + "\">refused</a>"
        "<script>window.__WRENHOLM_IPC__.post('downloads ready');</script>");
    DownloadLog log;
    log.decide = [&](const DownloadRequest& request) {
        // The refusal form used here gives no destination. The test expects it to end in a finish
        // with success false and no file written.
        if (request.url.ends_with("/refused.exe")) return DownloadDecision{std::nullopt, true};
        return DownloadDecision{(folder_ / request.suggested_name).string(), false};
    };
    WindowSpec spec = test_window("downloads", "downloads.html");
    spec.downloads = log.handlers();
    auto window = testbed().desktop->create_window(spec);
    ASSERT_TRUE(window.has_value());
    // The page's script posts the ready message, so waiting for it ensures the links exist before
    // the click.
    ASSERT_EQ(wait_for_message("downloads", "downloads ready"), "downloads ready");

    (*window)->webview().evaluate_script("document.getElementById('get').click();");
    // pump_until returns false at its deadline, so a download that never finishes fails the
    // assertion instead of hanging the run.
    ASSERT_TRUE(pump_until([&] { return log.finished.size() == 1; }));
    ASSERT_EQ(log.requested.size(), 1u);
    EXPECT_EQ(log.requested[0].url, server.url("/setup.exe"));
    EXPECT_EQ(log.requested[0].suggested_name, "setup.exe");
    EXPECT_TRUE(log.finished[0].success);
    EXPECT_EQ(log.finished[0].url, server.url("/setup.exe"));
    EXPECT_EQ(log.finished[0].destination, (folder_ / "setup.exe").string());
    EXPECT_EQ(test::read_text(folder_ / "setup.exe"), installer);
    ASSERT_FALSE(log.progress.empty());
    EXPECT_EQ(log.progress.back().received, installer.size());
    EXPECT_EQ(log.progress.back().total, installer.size());
    // The page stays where it was.
    EXPECT_EQ((*window)->webview().url(), "wrenholm://localhost/downloads.html");

    (*window)->webview().evaluate_script("document.getElementById('refused').click();");
    // A refused download still reports a finish, which is why the count is expected to reach 2.
    ASSERT_TRUE(pump_until([&] { return log.finished.size() == 2; }));
    EXPECT_FALSE(log.finished[1].success);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "refused.exe"));
}

TEST_F(DownloadGtkTest, ABlobDownloadKeepsItsFragmentAndSuggestedName) {
    testbed().pages["/blob.html"] = html_page(
        "<script>"
        "const url = URL.createObjectURL(new Blob(['名单,1\\n'], {type: 'text/csv'})) + '#class-list.csv';"
        "const a = document.createElement('a'); a.href = url; a.download = 'class-list.csv';"
        "document.body.appendChild(a); a.click();"
        "</script>");
    DownloadLog log;
    log.decide = [&](const DownloadRequest& request) {
        return DownloadDecision{(folder_ / request.suggested_name).string(), false};
    };
    WindowSpec spec = test_window("downloads", "blob.html");
    spec.downloads = log.handlers();
    ASSERT_TRUE(testbed().desktop->create_window(spec).has_value());
    // This page clicks its link while loading, so no ready message is awaited before pumping for
    // the finish.
    ASSERT_TRUE(pump_until([&] { return log.finished.size() == 1; }));
    ASSERT_EQ(log.requested.size(), 1u);
    EXPECT_EQ(log.requested[0].suggested_name, "class-list.csv");
    EXPECT_TRUE(log.requested[0].url.starts_with("blob:wrenholm://localhost/")) << log.requested[0].url;
    EXPECT_TRUE(log.requested[0].url.ends_with("#class-list.csv")) << log.requested[0].url;
    EXPECT_TRUE(log.finished[0].success);
    EXPECT_EQ(test::read_text(folder_ / "class-list.csv"), "名单,1\n");
}

}  // namespace
}  // namespace wrenholm::gtk_test
