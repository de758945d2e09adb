// The real program under Wine, end to end, against the stand-in WebView2 runtime (webview2_standin/):
// its windows, the main web view's set-up in order, answers to the web view's requests, a page's command,
// and what a failing WebView2 does to the start-up.
#include <gtest/gtest.h>

#include <windows.h>

#include <WebView2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_hosts.h"
#include "build_settings.h"
#include "platform/win/handover_text.h"
#include "platform/win/wide_text.h"
#include "win/standin_run.h"

namespace wrenholm::test {
namespace {

const std::wstring kMainSetupFailureTitle = L"客户端启动失败";
const std::wstring kMainSetupFailureText = L"无法载入内置资源，请重新安装客户端。\n";
constexpr const char* kStandInFailure = "80004005";

std::string bootstrap_origin_url(std::string_view path) {
    return "http://" + std::string(build_settings::local_host) + std::string(path);
}

std::string frontend_source_file(const std::string& name) {
    std::ifstream in(std::filesystem::path(WRENHOLM_FRONTEND_SOURCE) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines appear in this order in the record, others between them.
::testing::AssertionResult record_in_order(const std::vector<std::string>& record,
                                           const std::vector<std::string>& lines) {
    auto at = record.begin();
    for (const auto& line : lines) {
        at = std::find(at, record.end(), line);
        if (at == record.end()) return ::testing::AssertionFailure() << "missing, or out of order: " << line;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// The record's lines of one subject, for a failure's message.
std::string record_lines_of(const std::vector<std::string>& record, std::string_view subject) {
    std::string text;
    for (const auto& line : record) {
        if (line.starts_with(subject)) text += line + "\n";
    }
    return text;
}

std::string main_filter_line(const std::string& host, bool with_kinds) {
    const std::string context = "/* context=" + std::to_string(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (!with_kinds) return "view3 AddWebResourceRequestedFilter https://" + host + context;
    return "view3 AddWebResourceRequestedFilterWithRequestSourceKinds https://" + host + context + " kinds=" +
           std::to_string(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
}

const std::string kMainBootstrapNavigation = "view3 Navigate " + bootstrap_origin_url("/desktop-bootstrap.html");

// What a later launch does once it finds the running client: its arguments to the single-instance
// window. The program's own later launch waits for the start-up lock first; another version need not.
bool hand_over(const LaunchArguments& launch) {
    const std::wstring identifier = wide_from_utf8(testing::app_id());
    const HWND running = FindWindowW((identifier + L"-sic").c_str(), (identifier + L"-siw").c_str());
    if (running == nullptr) return false;
    const std::string data = encode_handover_text(launch);
    COPYDATASTRUCT copy{kHandoverCopyDataTag, static_cast<DWORD>(data.size()), const_cast<char*>(data.data())};
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG, 30'000,
                               &answer) != 0;
}

bool window_visible(const StandInRun& run, const std::wstring& title) {
    for (const auto& [window, text] : run.windows(L"WrenholmWindow")) {
        if (text == title) return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
    }
    return false;
}

// One start that goes as it should: every check that needs the running program shares it.
TEST(LauncherStandIn, StartsItsWindowsSetsUpMainAndAnswersItsWebView) {
    StandInRun run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for(kMainBootstrapNavigation)) << run.error_output();

    // The windows' web views, in the order the windows are made, and main's set-up: the filters of both
    // hosts for every source kind, then the request handler, then the bootstrap page.
    const auto record = run.record();
    EXPECT_TRUE(record_in_order(record, {"loader GetAvailableCoreWebView2BrowserVersionString",
                                         "view1 CreateCoreWebView2Controller", "view1 completion",
                                         "view2 CreateCoreWebView2Controller 选择悬浮窗图片", "view2 completion",
                                         "view3 CreateCoreWebView2Controller 萤石课苑", "view3 completion",
                                         "view3 get_CoreWebView2", "view3 Navigate about:blank",
                                         "view3 QueryInterface:ICoreWebView2_22",
                                         main_filter_line(testing::main_host(), true),
                                         "view3 QueryInterface:ICoreWebView2_22",
                                         main_filter_line(testing::app_host(), true),
                                         "view3 add_WebResourceRequested", kMainBootstrapNavigation}));
    EXPECT_EQ(std::ranges::count(record, "view3 add_WebResourceRequested"), 1);
    EXPECT_EQ(std::ranges::count(record, kMainBootstrapNavigation), 1);

    // The bootstrap page, from the embedded front end through the local origin's handler.
    ASSERT_TRUE(run.command("request 3 boot document GET " + bootstrap_origin_url("/desktop-bootstrap.html")));
    EXPECT_TRUE(run.has("boot put_Response 200 OK"));
    EXPECT_EQ(run.body("boot"), frontend_source_file("desktop-bootstrap.html"));
    EXPECT_TRUE(std::ranges::any_of(run.record(), [](const std::string& line) {
        return line.starts_with("boot headers Content-Type: text/html");
    })) << record_lines_of(run.record(), "boot ");

    // Three windows, as the set-up step left them (the request above came after it): the widget and the
    // picker hidden, main shown at 92 % of the screen.
    const auto windows = run.windows(L"WrenholmWindow");
    ASSERT_EQ(windows.size(), 3U);
    for (const auto& [window, title] : windows) {
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
        const auto extended = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
        RECT client{};
        GetClientRect(window, &client);
        if (title == L"萤石课苑") {
            EXPECT_TRUE(style & WS_VISIBLE);
            EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
            EXPECT_TRUE(style & WS_THICKFRAME);
            EXPECT_EQ(client.right, static_cast<LONG>(GetSystemMetrics(SM_CXSCREEN) * 0.92));
            EXPECT_EQ(client.bottom, static_cast<LONG>(GetSystemMetrics(SM_CYSCREEN) * 0.92));
        } else if (title == L"选择悬浮窗图片") {
            EXPECT_FALSE(style & WS_VISIBLE);
            EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
        } else {
            EXPECT_EQ(title, L"");  // the widget
            EXPECT_FALSE(style & WS_VISIBLE);
            EXPECT_TRUE(style & WS_POPUP);
            EXPECT_FALSE(style & WS_CAPTION);
            EXPECT_TRUE(extended & WS_EX_TOPMOST);
            EXPECT_TRUE(extended & WS_EX_TOOLWINDOW);
        }
    }

    // A file of the maker's app host, asked for by a service worker: the filter takes every source kind,
    // and the responder answers from the embedded copy.
    ASSERT_TRUE(run.command("request 3 icon service_worker GET " + testing::app_host_url("/favicon.svg")));
    const std::string icon = frontend_source_file("favicon.svg");
    EXPECT_TRUE(run.has("boot returned 0x00000000"));
    EXPECT_TRUE(run.has("icon put_Response 200 OK"));
    EXPECT_TRUE(run.has("icon headers Content-Type: image/svg+xml\\r\\nContent-Length: " + std::to_string(icon.size()) +
                        "\\r\\nCache-Control: no-store\\r\\nX-Quorvane-Asset: bundled\\r\\n"));
    EXPECT_EQ(run.body("icon"), icon);
    EXPECT_TRUE(run.has("icon returned 0x00000000"));
    // An online resource is deferred and answered late, from a worker's fetch (no host answers here):
    // the response is set before the deferral is completed.
    ASSERT_TRUE(run.command("request 3 star document GET " + testing::main_host_url("/assets/badges/star.svg")));
    EXPECT_TRUE(record_in_order(run.record(), {"star GetDeferral", "star returned 0x00000000"}));
    ASSERT_TRUE(run.wait_for("star Complete")) << record_lines_of(run.record(), "star ");
    EXPECT_TRUE(record_in_order(run.record(), {"star put_Response 503 Unavailable",
                                        "star headers Content-Type: image/svg+xml\\r\\nContent-Length: 49\\r\\n"
                                        "Cache-Control: no-store\\r\\n",
                                        "star body 49", "star Complete"}));
    EXPECT_EQ(run.body("star"), "Resource unavailable. Please reconnect and retry.");
    // Another host is the network's.
    ASSERT_TRUE(run.command("request 3 other document GET https://example.org/favicon.svg"));
    EXPECT_TRUE(run.has("other unfiltered"));

    // A command from the page on screen, answered by the script the adapter runs in it: the page is on
    // screen once its document has committed.
    ASSERT_TRUE(run.command("loaded 3 ok"));
    ASSERT_TRUE(run.command("message 3 ask " + bootstrap_origin_url("/desktop-bootstrap.html") +
                            R"( {"id":7,"cmd":"plugin:app|version","args":{}})"));
    const std::string answer = "settle(7,true,\"" + std::string(build_settings::package_version) + "\")";
    EXPECT_TRUE(std::ranges::any_of(run.record(), [&](const std::string& line) {
        return line.starts_with("view3 ExecuteScript") && line.find(answer) != std::string::npos;
    })) << answer;

    // The client decides every permission itself, so the runtime never prompts: the microphone for the
    // maker's page, anything else refused.
    const std::string microphone = std::to_string(COREWEBVIEW2_PERMISSION_KIND_MICROPHONE);
    const std::string online = testing::main_host_url("/index.html");
    ASSERT_TRUE(run.command("navigate 3 " + online));
    ASSERT_TRUE(run.command("permission 3 mic " + microphone + " " + online));
    EXPECT_TRUE(run.has("mic put_State allow")) << record_lines_of(run.record(), "mic ");
    const std::string camera = std::to_string(COREWEBVIEW2_PERMISSION_KIND_CAMERA);
    ASSERT_TRUE(run.command("permission 3 camera " + camera + " " + online));
    EXPECT_EQ(record_lines_of(run.record(), "camera put_State"), "camera put_State deny\n");

    // The online page's load ends: the hidden windows' pages, held back until now, start.
    ASSERT_TRUE(run.command("loaded 3 ok"));
    EXPECT_TRUE(run.wait_for("view1 Navigate " + bootstrap_origin_url("/pet-widget.html")));
    EXPECT_TRUE(run.wait_for("view2 Navigate " + bootstrap_origin_url("/native/picker.html")));
    // Their local pages reach the handler: it comes before each first page.
    EXPECT_TRUE(record_in_order(run.record(), {"view1 add_WebResourceRequested",
                                               "view1 Navigate " + bootstrap_origin_url("/pet-widget.html")}));

    // A download of the page goes on, into the user's download folder, without the runtime's own pane.
    ASSERT_TRUE(run.command("download 3 report " + testing::main_host_url("/files/report.pdf")));
    EXPECT_TRUE(run.has("report put_Handled true"));
    EXPECT_TRUE(std::ranges::any_of(run.record(), [](const std::string& line) {
        return line.starts_with("report put_ResultFilePath ") && line.ends_with("\\report.pdf");
    })) << record_lines_of(run.record(), "report ");
}

// Each WebView2 call of main's set-up failing: one box with the reason, which names the call, and
// nothing after the call.
// Closing a box costs two seconds under Wine here (and the next start as much), so one case closes it
// to see the start-up go on, and the others end the program while it shows.
TEST(LauncherStandIn, AFailingSetUpCallShowsTheBoxAndStopsThere) {
    struct Case {
        std::string fault;
        std::string call;  // as the box names it
        std::vector<std::string> done;  // called before the failure stopped the set-up
        std::vector<std::string> not_done;
        bool close_box;
    };
    const std::vector<Case> cases{
        // The local origin's filter comes first, as the view starts.
        {"view3 AddWebResourceRequestedFilterWithRequestSourceKinds#2 " + std::string(kStandInFailure),
         "AddWebResourceRequestedFilter", {}, {main_filter_line(testing::app_host(), true), kMainBootstrapNavigation},
         true},
        {"view3 AddWebResourceRequestedFilterWithRequestSourceKinds#3 " + std::string(kStandInFailure),
         "AddWebResourceRequestedFilter", {main_filter_line(testing::main_host(), true)}, {kMainBootstrapNavigation},
         false},
        {"view3 add_WebResourceRequested " + std::string(kStandInFailure), "add_WebResourceRequested",
         {main_filter_line(testing::main_host(), true), main_filter_line(testing::app_host(), true)},
         {kMainBootstrapNavigation}, false},
        {"view3 Navigate#2 " + std::string(kStandInFailure), "Navigate",
         {main_filter_line(testing::main_host(), true), main_filter_line(testing::app_host(), true),
          "view3 add_WebResourceRequested"},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        StandInRun run({c.fault});
        ASSERT_TRUE(run.started());
        const auto box = run.wait_for_box(kMainSetupFailureTitle);
        ASSERT_TRUE(box) << run.error_output();
        EXPECT_TRUE(box->second.starts_with(kMainSetupFailureText));
        EXPECT_TRUE(box->second.substr(kMainSetupFailureText.size()).starts_with(wide_from_utf8(c.call + " failed: ")))
            << utf8_from_wide(box->second);
        const auto record = run.record();
        EXPECT_TRUE(record_in_order(record, c.done));
        for (const auto& line : c.not_done) EXPECT_EQ(std::ranges::count(record, line), 0) << line;
        if (!c.close_box) continue;
        // The box closed, the start-up goes on without the page: the program stays and answers.
        PostMessageW(box->first, WM_COMMAND, IDOK, 0);
        // A command sent while the box shows would be run inside its modal loop.
        ASSERT_TRUE(run.wait_until([&] { return IsWindow(box->first) == FALSE; }));
        ASSERT_TRUE(run.command("fault nothing nothing 0"));
        EXPECT_EQ(std::ranges::count(run.record(), kMainBootstrapNavigation), 0);
        EXPECT_TRUE(run.windows(L"#32770").empty());
        EXPECT_EQ(run.windows(L"WrenholmWindow").size(), 3U);
    }
}

TEST(LauncherStandIn, ARuntimeWithoutSourceKindsGetsBothFiltersTheOlderWay) {
    StandInRun run({"view3 QueryInterface:ICoreWebView2_22 80004002"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for(kMainBootstrapNavigation)) << run.error_output();
    EXPECT_TRUE(record_in_order(run.record(), {main_filter_line(testing::main_host(), false),
                                               main_filter_line(testing::app_host(), false),
                                               kMainBootstrapNavigation}));
    EXPECT_TRUE(run.windows(L"#32770").empty());
    // Such filters take documents only: a worker's request goes to the network.
    ASSERT_TRUE(run.command("request 3 page document GET " + testing::app_host_url("/favicon.svg")));
    ASSERT_TRUE(run.command("request 3 worker service_worker GET " + testing::app_host_url("/favicon.svg")));
    EXPECT_TRUE(run.has("page put_Response 200 OK"));
    EXPECT_TRUE(run.has("worker unfiltered"));
}

// A window whose web view cannot be made ends the start-up as a window that cannot be built does: no
// box (one would hold the program), exit code 101, the reason on standard error.
TEST(LauncherStandIn, AWebViewThatCannotBeMadeEndsTheStartUp) {
    struct Case {
        std::string fault;
        std::string said;  // in the reason on standard error
    };
    const std::vector<Case> cases{
        // The environment early: no window has been made yet.
        {"environment CreateCoreWebView2EnvironmentWithOptions 80070005", "CreateCoreWebView2EnvironmentWithOptions"},
        // The environment late, the widget's controller early, main's late.
        {"environment completion 80070005", "the web view of window mini could not start"},
        {"view1 CreateCoreWebView2Controller 80004005", "the web view of window mini could not start"},
        {"view3 completion 80004005", "the web view of window main could not start"},
        {"view3 get_CoreWebView2 80004005", "the web view of window main could not start"},
        {"view3 add_WebMessageReceived 80004005", "the web view of window main could not start"},
        // The local pages' filter, without which the picker could show none of its pages.
        {"view2 AddWebResourceRequestedFilterWithRequestSourceKinds 80004005",
         "the web view of window picker could not start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        StandInRun run({c.fault});
        ASSERT_TRUE(run.started());
        const auto code = run.wait_exit();
        ASSERT_TRUE(code.has_value()) << "the program did not end";
        EXPECT_EQ(*code, 101U);
        const std::string said = run.error_output();
        EXPECT_NE(said.find("Failed to setup app: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// WebView2 hands a window's engine over through the thread's messages, which the client dispatches while
// it waits. The loop's own work waits with it: a later launch's hand-over reaches main once main exists
// (here it shows main, which the autostart hid), and the answer to a page's command, a task of the loop,
// is not run before main's engine has come.
TEST(LauncherStandIn, WhileMainsEngineStartsTheLoopsOwnWorkWaits) {
    StandInRun run({"view3 completion held"}, {L"--autostart"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("view3 completion held")) << run.error_output();
    ASSERT_TRUE(hand_over(LaunchArguments{"C:\\", {"wrenholm-launcher.exe"}}));
    // The widget's page has a document on screen, as a page that posts a message has.
    ASSERT_TRUE(run.command("loaded 1 ok"));
    ASSERT_TRUE(run.command(R"(message 1 ask about:blank {"id":5,"cmd":"plugin:app|version","args":{}})"));
    ASSERT_TRUE(run.command("release view3"));
    ASSERT_TRUE(run.wait_for(kMainBootstrapNavigation)) << run.error_output();
    // One more command, so that what the loop held has run.
    ASSERT_TRUE(run.command("fault nothing nothing 0"));

    const auto record = run.record();
    const auto answer = std::ranges::find_if(record, [](const std::string& line) {
        return line.starts_with("view1 ExecuteScript") && line.find("settle(5,") != std::string::npos;
    });
    ASSERT_NE(answer, record.end()) << record_lines_of(record, "view1 ");
    EXPECT_TRUE(record_in_order(record, {"view3 completion", *answer}));
    EXPECT_TRUE(window_visible(run, L"萤石课苑"));
}

// A window whose first page cannot start is still made; the reason goes to the log with its label, and
// main's set-up goes on to its own page.
TEST(LauncherStandIn, AFirstPageThatCannotStartIsLogged) {
    StandInRun run({"view3 Navigate#1 " + std::string(kStandInFailure)});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for(kMainBootstrapNavigation)) << run.error_output();
    ASSERT_TRUE(run.command("fault nothing nothing 0"));
    EXPECT_NE(run.error_output().find("the first page of window main could not start"), std::string::npos)
        << run.error_output();
    EXPECT_TRUE(run.windows(L"#32770").empty());
}

}  // namespace
}  // namespace wrenholm::test
