// The download notices and the reveal in a real web view: a blob download of the page lands under the
// name of its fragment, the pill and the toast are built in the page by the notice scripts, and the
// saved file is shown through FileManager1 on the private session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "companions/download_files.h"
#include "companions/download_names.h"
#include "companions/download_notices.h"
#include "gtk/fake_bus_service.h"
#include "gtk/gtk_testbed.h"
#include "platform/gtk/shell_open_gtk.h"
#include "platform/posix/file_system_posix.h"
#include "temp_dir.h"

namespace wrenholm::gtk_test {
namespace {

// Posts what the page shows of the download notices: the pills' texts and the toasts' texts and colours.
constexpr const char* kProbe =
    "(function(tag){var box=document.getElementById('__kwtDlBox__');"
    "var items=box?Array.from(box.children).map(function(e){return {id:e.id,text:e.textContent,"
    "background:e.style.backgroundColor};}):null;"
    "window.__WRENHOLM_IPC__.post(tag+' '+JSON.stringify(items));})";

TEST(DownloadNoticesGtk, ABlobDownloadLandsUnderItsFragmentWithItsPillToastAndReveal) {
    const auto folder = testbed().work_dir / "notice downloads";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "报表 季度.xlsx") << "an older file of the same name";

    FakeBusService manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerInterface,
                           nullptr);
    ASSERT_TRUE(manager.owns_name());

    // A name with a space and non-ASCII characters, percent-encoded in the fragment as pages do.
    testbed().pages["/notices.html"] = html_page(
        "<script>"
        "window.startDownload = function () {"
        "  const url = URL.createObjectURL(new Blob(['MZ installer'])) + '#' +"
        "    encodeURIComponent('报表 季度.xlsx');"
        "  const a = document.createElement('a'); a.href = url; a.download = 'ignored.bin';"
        "  document.body.appendChild(a); a.click();"
        "};"
        "window.__WRENHOLM_IPC__.post('notices ready');"
        "</script>");

    FileSystemPosix files;
    std::shared_ptr<Window> window;
    std::optional<std::string> requested_url;
    std::optional<DownloadFinished> finished;
    WindowSpec spec = test_window("notices", "notices.html");
    spec.downloads = DownloadHandlers{
        [&](const DownloadRequest& request) {
            requested_url = request.url;
            const auto destination = unique_download_path(folder, request.url, request.suggested_name,
                                                           [&](const std::filesystem::path& path) { return path_entry_exists(files, path); });
            window->webview().evaluate_script(download_spinner_script(download_display_name(request.url)));
            window->webview().evaluate_script(std::string(kProbe) + "('pill');");
            return DownloadDecision{destination.string(), false};
        },
        nullptr,
        [&](const DownloadFinished& end) {
            finished = end;
            window->webview().evaluate_script(download_result_script(
                download_display_name(end.url), end.success,
                download_result_message(end.url, std::filesystem::path(end.destination), end.success)));
            window->webview().evaluate_script(std::string(kProbe) + "('toast');");
        },
    };
    auto created = testbed().desktop->create_window(spec);
    ASSERT_TRUE(created.has_value());
    window = *created;
    ASSERT_EQ(wait_for_message("notices", "notices ready"), "notices ready");

    window->webview().evaluate_script("window.startDownload();");
    ASSERT_TRUE(pump_until([&] { return finished.has_value(); }));
    ASSERT_TRUE(requested_url);
    EXPECT_TRUE(requested_url->ends_with("#%E6%8A%A5%E8%A1%A8%20%E5%AD%A3%E5%BA%A6.xlsx")) << *requested_url;
    EXPECT_TRUE(finished->success);
    const auto saved = folder / "报表 季度 (1).xlsx";
    EXPECT_EQ(finished->destination, saved.string());
    EXPECT_EQ(test::read_text(saved), "MZ installer");

    const auto pill = parse_json_strict(wait_for_message("notices", "pill ").substr(5));
    ASSERT_TRUE(pill) << pill.error().message;
    ASSERT_EQ(pill->size(), 1u);
    EXPECT_EQ((*pill)[0]["id"], "__kwtDl__报表 季度.xlsx");
    EXPECT_EQ((*pill)[0]["text"], "正在下载 报表 季度.xlsx…");

    const auto toast = parse_json_strict(wait_for_message("notices", "toast ").substr(6));
    ASSERT_TRUE(toast) << toast.error().message;
    ASSERT_EQ(toast->size(), 1u);  // the pill gave way to the toast
    EXPECT_EQ((*toast)[0]["text"], "已保存到下载目录：报表 季度 (1).xlsx");
    EXPECT_EQ((*toast)[0]["background"], "rgb(22, 163, 74)");

    ASSERT_TRUE(ShellOpenGtk().reveal_file(finished->destination).has_value());
    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    gchar* uri = g_filename_to_uri(saved.c_str(), nullptr, nullptr);
    EXPECT_EQ(calls[0].parameters, "(['" + std::string(uri) + "'], '')");
    g_free(uri);
    (void)window->close();
    pump_pending();
}

}  // namespace
}  // namespace wrenholm::gtk_test
