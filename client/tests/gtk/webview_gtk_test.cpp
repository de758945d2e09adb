#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtk/gtk_testbed.h"
#include "temp_dir.h"
#include "platform/gtk/window_gtk.h"
#include "platform/posix/file_system_posix.h"

namespace wrenholm::gtk_test {
namespace {

using WebViewGtkTest = WindowsTest;

TEST_F(WebViewGtkTest, LocalPageReachesNativeCodeWithItsWindowAndAddress) {
    testbed().pages["/ipc.html"] = html_page(
        "<script>window.__order.push('page');"
        "window.__WRENHOLM_IPC__.post('hello ' + window.__order.join(','));</script>");
    WindowSpec spec = test_window("ipc", "ipc.html");
    spec.init_scripts = {"window.__order.push('init');"};
    auto window = open(spec);
    ASSERT_TRUE(window);

    // The transport comes first, then the bridge scripts in order, then the window's own, then the page.
    EXPECT_EQ(wait_for_message("ipc", "hello"), "hello transport,bridge-1,bridge-2,init,page");
    const auto messages = testbed().messages_from("ipc");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().page_url, "wrenholm://localhost/ipc.html");
    EXPECT_EQ(window->webview().url(), "wrenholm://localhost/ipc.html");
    EXPECT_NE(std::ranges::find(testbed().served_paths, "/ipc.html"), testbed().served_paths.end());

    // A script evaluated from native code runs in the page, which answers through the transport.
    window->webview().evaluate_script("window.__WRENHOLM_IPC__.post('echo ' + location.pathname + ' ' + (6 * 7));");
    EXPECT_EQ(wait_for_message("ipc", "echo"), "echo /ipc.html 42");
}

TEST_F(WebViewGtkTest, TransportCannotBeReplacedByThePage) {
    testbed().pages["/sealed.html"] = html_page(
        "<script>const before = window.__WRENHOLM_IPC__;"
        "try { window.__WRENHOLM_IPC__ = { post() {} }; } catch (e) {}"
        "try { delete window.__WRENHOLM_IPC__; } catch (e) {}"
        "window.__WRENHOLM_IPC__.post('sealed ' + (window.__WRENHOLM_IPC__ === before) + ' ' +"
        " Object.keys(window).includes('__WRENHOLM_IPC__'));</script>");
    ASSERT_TRUE(open(test_window("sealed", "sealed.html")));
    EXPECT_EQ(wait_for_message("sealed", "sealed"), "sealed true false");
}

TEST_F(WebViewGtkTest, ChildFramesCannotPostMessages) {
    // A child frame of another origin tries every road: WebKit's own handler object, an event on its own
    // window, and the parent's transport (which the same-origin policy keeps from it).
    const std::string attempts =
        "<script>"
        "try { window.webkit.messageHandlers.wrenholm.postMessage({document: location.href, body: 'direct'}); } catch (e) {}"
        "try { window.dispatchEvent(new CustomEvent('wrenholm:ipc', {detail: 'own-event'})); } catch (e) {}"
        "try { window.__WRENHOLM_IPC__.post('own-transport'); } catch (e) {}"
        "try { parent.__WRENHOLM_IPC__.post('parent-transport'); } catch (e) {}"
        "</script>";
    testbed().pages["/child.html"] = html_page(attempts);
    testbed().pages["/frames.html"] = html_page(
        "<iframe src=\"wrenholm://elsewhere/child.html\"></iframe>"
        "<iframe id=\"other\" src=\"data:text/html,<script>try{window.webkit.messageHandlers.wrenholm.postMessage("
        "{document:'x',body:'data-frame'})}catch(e){}</script>\"></iframe>"
        "<script>window.addEventListener('load', () => setTimeout(() => window.__WRENHOLM_IPC__.post('top-done'), 200));"
        "</script>");
    ASSERT_TRUE(open(test_window("frames", "frames.html")));
    ASSERT_EQ(wait_for_message("frames", "top-done"), "top-done");
    const auto messages = testbed().messages_from("frames");
    ASSERT_EQ(messages.size(), 1u) << messages.back().body;
}

TEST_F(WebViewGtkTest, AMessageFromALeavingPageIsNotTakenForTheNextPage) {
    // The web view shows its next address as soon as a navigation is asked for; a message the old page
    // sends while it goes must not arrive under the new page's address.
    testbed().pages["/leaving.html"] = html_page(
        "<script>window.addEventListener('pagehide', () => window.__WRENHOLM_IPC__.post('leaving'));"
        "window.__WRENHOLM_IPC__.post('leaving ready');</script>");
    testbed().pages["/arriving.html"] = html_page("<script>window.__WRENHOLM_IPC__.post('arrived');</script>");
    auto window = open(test_window("handover", "leaving.html"));
    ASSERT_TRUE(window);
    ASSERT_EQ(wait_for_message("handover", "leaving ready"), "leaving ready");
    ASSERT_TRUE(window->webview().navigate("wrenholm://localhost/arriving.html").has_value());
    ASSERT_EQ(wait_for_message("handover", "arrived"), "arrived");
    for (const auto& m : testbed().messages_from("handover")) {
        EXPECT_FALSE(m.body == "leaving" && m.page_url == "wrenholm://localhost/arriving.html");
    }
}

// A loopback server that takes connections and never answers: a navigation to it stays on its way.
class SilentServer {
public:
    SilentServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        for (const int client : clients_) close(client);
        if (listener_ >= 0) close(listener_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Takes the connections waiting now; true once one has come.
    bool reached() {
        for (int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); client >= 0;
             client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) {
            clients_.push_back(client);
        }
        return !clients_.empty();
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> clients_;
};

// While the next page is on its way, the page on screen is still the one that talks: WebKit gives the
// view the address asked for at once, yet the messages the old page sends meanwhile are its own and
// count, whether the load was asked for by the program or by the page.
TEST_F(WebViewGtkTest, ThePageShownStillTalksWhileTheNextIsOnItsWay) {
    testbed().pages["/staying.html"] = html_page("<script>window.__WRENHOLM_IPC__.post('staying ready');</script>");
    const std::string staying = "wrenholm://localhost/staying.html";
    for (const bool asked_by_page : {false, true}) {
        SCOPED_TRACE(asked_by_page ? "asked by the page" : "asked by the program");
        const std::string label = asked_by_page ? "in-flight-page" : "in-flight-program";
        auto window = open(test_window(label, "staying.html"));
        ASSERT_TRUE(window);
        ASSERT_EQ(wait_for_message(label, "staying ready"), "staying ready");

        SilentServer server;
        if (asked_by_page) {
            window->webview().evaluate_script("location.href = '" + server.url("/next.html") + "';");
        } else {
            ASSERT_TRUE(window->webview().navigate(server.url("/next.html")).has_value());
        }
        ASSERT_TRUE(pump_until([&] { return server.reached(); }));
        EXPECT_EQ(window->webview().url(), staying);
        window->webview().evaluate_script("window.__WRENHOLM_IPC__.post('still here');");
        ASSERT_EQ(wait_for_message(label, "still here"), "still here");
        const auto messages = testbed().messages_from(label);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().page_url, staying);
        (void)window->close();
    }
}

TEST_F(WebViewGtkTest, LocalSchemeServesStatusTypeAndOnlyGivenHeaders) {
    testbed().pages["/data.json"] = LocalResponse{201, "application/json", "{\"n\":1}", std::nullopt};
    testbed().pages["/csp.html"] = LocalResponse{200, "text/html", "<p>csp</p>", "default-src 'none'"};
    testbed().pages["/probe.html"] = html_page(
        "<script>(async () => {"
        "const a = await fetch('/data.json');"
        "const b = await fetch('/csp.html');"
        "const c = await fetch('/missing.txt');"
        "window.__WRENHOLM_IPC__.post(['probe', a.status, a.headers.get('content-type'), await a.text(),"
        " a.headers.get('content-security-policy'), b.headers.get('content-security-policy'), c.status,"
        " window.isSecureContext, location.origin].join('|'));"
        "})();</script>");
    ASSERT_TRUE(open(test_window("probe", "probe.html")));
    EXPECT_EQ(wait_for_message("probe", "probe"),
              "probe|201|application/json|{\"n\":1}||default-src 'none'|404|true|wrenholm://localhost");
}

// The local origin hands its handler the request path as the page wrote it, escapes and all: the
// embedded lookup decodes it, once.
TEST_F(WebViewGtkTest, LocalSchemeHandsOverThePathStillEncoded) {
    testbed().pages["/a%2541.txt"] = LocalResponse{200, "text/plain", "percent", std::nullopt};
    testbed().pages["/encoded.html"] = html_page(
        "<script>fetch('/a%2541.txt?q=%41').then(async (r) => window.__WRENHOLM_IPC__.post("
        "'encoded|' + r.status + '|' + await r.text()));</script>");
    testbed().served_paths.clear();
    ASSERT_TRUE(open(test_window("encoded", "encoded.html")));
    EXPECT_EQ(wait_for_message("encoded", "encoded"), "encoded|200|percent");
    EXPECT_NE(std::ranges::find(testbed().served_paths, "/a%2541.txt"), testbed().served_paths.end());
}

TEST_F(WebViewGtkTest, PageLoadEventsAndNavigationHandler) {
    testbed().pages["/first.html"] = html_page("<a id=\"away\" href=\"/blocked.html\">away</a>"
                                               "<a id=\"fine\" href=\"/second.html\">fine</a>");
    testbed().pages["/second.html"] = html_page("<p>second</p>");
    testbed().pages["/blocked.html"] = html_page("<p>blocked</p>");
    std::vector<std::string> asked;
    std::vector<std::string> loads;
    WindowSpec spec = test_window("nav", "first.html");
    spec.on_navigation = [&](const std::string& url) {
        asked.push_back(url);
        return url.find("blocked") == std::string::npos;
    };
    spec.on_page_load = [&](const PageLoadEvent& event) {
        loads.push_back((event.phase == PageLoadPhase::Started ? "started " : "finished ") + event.url);
    };
    auto window = open(spec);
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump_until([&] { return loads.size() >= 2; }));
    EXPECT_EQ(loads, (std::vector<std::string>{"started wrenholm://localhost/first.html",
                                               "finished wrenholm://localhost/first.html"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"wrenholm://localhost/first.html"}));

    window->webview().evaluate_script("document.getElementById('away').click();");
    ASSERT_TRUE(pump_until([&] { return asked.size() >= 2; }));
    EXPECT_EQ(asked.back(), "wrenholm://localhost/blocked.html");
    window->webview().evaluate_script("document.getElementById('fine').click();");
    ASSERT_TRUE(pump_until([&] { return loads.size() >= 4; }));
    EXPECT_EQ(loads[2], "started wrenholm://localhost/second.html");
    EXPECT_EQ(loads[3], "finished wrenholm://localhost/second.html");
    EXPECT_EQ(std::ranges::count(testbed().served_paths, "/blocked.html"), 0);
    EXPECT_EQ(window->webview().url(), "wrenholm://localhost/second.html");
}

// WebKit opens a file dropped on the view as a load of the file, which goes through the same decision as
// any other load: the page stays, and the window's handler, which would allow anything, is not asked.
TEST_F(WebViewGtkTest, ADroppedFileNeverReplacesThePage) {
    testbed().pages["/front.html"] = html_page("<p>front</p>");
    testbed().pages["/next.html"] = html_page("<p>next</p>");
    test::TempDir dir;
    const std::filesystem::path dropped = dir.path() / "lesson.html";
    test::write_text(dropped, "<p>a file of the user's</p>");
    const std::string file_url = "file://" + dropped.string();
    std::vector<std::string> asked;
    std::vector<std::string> loads;
    WindowSpec spec = test_window("drop", "front.html");
    spec.on_navigation = [&](const std::string& url) {
        asked.push_back(url);
        return true;
    };
    spec.on_page_load = [&](const PageLoadEvent& event) {
        loads.push_back((event.phase == PageLoadPhase::Started ? "started " : "finished ") + event.url);
    };
    auto window = open(spec);
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump_until([&] { return loads.size() >= 2; }));

    // Every navigation decision WebKit asks for, seen as it is asked, whatever the handlers answer.
    std::vector<std::string> decided;
    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    const gulong hook = g_signal_add_emission_hook(
        signal, 0,
        +[](GSignalInvocationHint*, guint count, const GValue* values, gpointer data) -> gboolean {
            if (count >= 3 && g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
                WebKitURIRequest* request =
                    webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(decision));
                static_cast<std::vector<std::string>*>(data)->push_back(webkit_uri_request_get_uri(request));
            }
            return TRUE;
        },
        &decided, nullptr);
    webkit_web_view_load_uri(dynamic_cast<WindowGtk&>(*window).webview_gtk().native(), file_url.c_str());
    const bool seen = pump_until([&] { return std::ranges::count(decided, file_url) > 0; });
    g_signal_remove_emission_hook(signal, hook);
    ASSERT_TRUE(seen);
    EXPECT_EQ(std::ranges::count(asked, file_url), 0);

    ASSERT_TRUE(window->webview().navigate("wrenholm://localhost/next.html").has_value());
    ASSERT_TRUE(pump_until([&] { return std::ranges::count(loads, "finished wrenholm://localhost/next.html") > 0; }));
    for (const auto& load : loads) EXPECT_EQ(load.find("file:"), std::string::npos) << load;
    EXPECT_EQ(window->webview().url(), "wrenholm://localhost/next.html");
}

TEST_F(WebViewGtkTest, NewWindowRequestsGoThroughTheHandlerAndStayInTheView) {
    testbed().pages["/opener.html"] = html_page(
        "<a id=\"refused\" target=\"_blank\" href=\"/refused.html\">r</a>"
        "<a id=\"allowed\" target=\"_blank\" href=\"/allowed.html\">a</a>"
        "<script>window.__WRENHOLM_IPC__.post('opener ready');</script>");
    testbed().pages["/allowed.html"] = html_page(
        "<script>window.__WRENHOLM_IPC__.post('allowed here');"
        "setTimeout(() => { window.open('about:blank'); window.open('/opened.html'); }, 0);</script>");
    testbed().pages["/opened.html"] = html_page("<script>window.__WRENHOLM_IPC__.post('opened here');</script>");
    std::vector<std::string> asked;
    WindowSpec spec = test_window("opener", "opener.html");
    spec.on_navigation = [&](const std::string& url) {
        asked.push_back(url);
        return url.find("refused") == std::string::npos;
    };
    auto window = open(spec);
    ASSERT_TRUE(window);
    // Scripted clicks carry no user gesture, and WebKit's popup blocker would swallow them before any
    // decision: let this page open windows the way a real click would.
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(dynamic_cast<WindowGtk&>(*window).webview_gtk().native()), TRUE);
    ASSERT_EQ(wait_for_message("opener", "opener ready"), "opener ready");
    const auto toplevels_before = g_list_length(gtk_window_list_toplevels());

    window->webview().evaluate_script("document.getElementById('refused').click();");
    ASSERT_TRUE(pump_until([&] { return std::ranges::count(asked, "wrenholm://localhost/refused.html") > 0; }));
    window->webview().evaluate_script("document.getElementById('allowed').click();");
    EXPECT_EQ(wait_for_message("opener", "allowed"), "allowed here");
    EXPECT_EQ(testbed().messages_from("opener").back().page_url, "wrenholm://localhost/allowed.html");
    EXPECT_EQ(wait_for_message("opener", "opened"), "opened here");
    EXPECT_EQ(testbed().messages_from("opener").back().page_url, "wrenholm://localhost/opened.html");
    EXPECT_EQ(std::ranges::count(asked, "about:blank"), 0);
    EXPECT_EQ(std::ranges::count(testbed().served_paths, "/refused.html"), 0);
    EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), toplevels_before);
}

TEST_F(WebViewGtkTest, HandlersMayCloseTheirOwnWindow) {
    // Each handler closes the window whose view called it; nothing of the view may be touched after.
    testbed().pages["/closer.html"] = html_page(
        "<a id=\"away\" href=\"/elsewhere.html\">away</a><a id=\"popup\" target=\"_blank\" href=\"/p.html\">p</a>"
        "<script>window.__WRENHOLM_IPC__.post('closer ready');</script>");
    auto close_window = [](const std::string& label) {
        if (auto window = testbed().desktop->find_window(label)) (void)window->close();
    };

    testbed().on_message = [&](const IpcMessage& m) {
        if (m.body == "close me") close_window(m.window_label);
    };
    auto by_message = open(test_window("closer-ipc", "closer.html"));
    ASSERT_EQ(wait_for_message("closer-ipc", "closer ready"), "closer ready");
    by_message->webview().evaluate_script("window.__WRENHOLM_IPC__.post('close me');");
    by_message.reset();  // the desktop holds the only reference now, and lets go when the window closes
    EXPECT_TRUE(pump_until([] { return testbed().desktop->find_window("closer-ipc") == nullptr; }));
    testbed().on_message = nullptr;

    for (const std::string link : {"away", "popup"}) {
        WindowSpec spec = test_window("closer-" + link, "closer.html");
        const std::string label = spec.label;
        spec.on_navigation = [&, label](const std::string& url) {
            if (url.find("closer.html") == std::string::npos) close_window(label);
            return true;
        };
        auto window = open(spec);
        webkit_settings_set_javascript_can_open_windows_automatically(
            webkit_web_view_get_settings(dynamic_cast<WindowGtk&>(*window).webview_gtk().native()), TRUE);
        ASSERT_EQ(wait_for_message(label, "closer ready"), "closer ready");
        window->webview().evaluate_script("document.getElementById('" + link + "').click();");
        window.reset();
        EXPECT_TRUE(pump_until([&] { return testbed().desktop->find_window(label) == nullptr; })) << link;
    }

    WindowSpec loaded = test_window("closer-load", "closer.html");
    loaded.on_page_load = [&](const PageLoadEvent& event) {
        if (event.phase == PageLoadPhase::Finished) close_window("closer-load");
    };
    open(loaded);
    EXPECT_TRUE(pump_until([] { return testbed().desktop->find_window("closer-load") == nullptr; }));
}

TEST_F(WebViewGtkTest, ResourceRequestsReachTheHandlerOfTheMatchingView) {
    testbed().pages["/blank.html"] = html_page("");
    auto window = open(test_window("proxied", "blank.html"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->webview().add_resource_filter("https://app.example.test/*").has_value());
    std::vector<std::string> handled;
    struct Outcome {
        bool arrived = false;
        bool on_loop_thread = false;
        std::optional<WebResourceResponse> answer;
    };
    std::map<std::string, Outcome> outcomes;
    // An answer given on the loop thread goes on at once, not after another turn of the loop.
    bool now_went_on_at_once = false;
    ASSERT_TRUE(window->webview()
                    .set_resource_handler([&](const WebResourceRequest& request, std::unique_ptr<ResourceReply> reply) {
                        handled.push_back(request.uri);
                        if (request.uri.ends_with("/now")) {
                            reply->respond(WebResourceResponse{200, "OK", {{"Content-Type", "text/plain"}}, "now"});
                            const auto seen = outcomes.find(request.uri);
                            now_went_on_at_once = seen != outcomes.end() && seen->second.arrived;
                        } else if (request.uri.ends_with("/later")) {
                            // Answered from another thread; the answer still arrives on the loop thread.
                            std::thread([reply = std::move(reply)]() mutable {
                                reply->respond(WebResourceResponse{200, "OK", {}, "later"});
                            }).detach();
                        }  // anything else: the reply is dropped and the request goes to the network
                    })
                    .has_value());

    for (const std::string uri : {"https://app.example.test/now", "https://app.example.test/later",
                                  "https://app.example.test/dropped", "https://elsewhere.test/now"}) {
        testbed().desktop->route_resource_request(WebResourceRequest{"GET", uri, {}},
                                                  [&outcomes, uri](std::optional<WebResourceResponse> answer) {
                                                      auto& o = outcomes[uri];
                                                      o.arrived = true;
                                                      o.on_loop_thread = testbed().loop.is_loop_thread();
                                                      o.answer = std::move(answer);
                                                  });
    }
    ASSERT_TRUE(pump_until([&] { return outcomes.size() == 4; }));
    EXPECT_EQ(handled.size(), 3u);
    EXPECT_EQ(outcomes["https://app.example.test/now"].answer->body, "now");
    EXPECT_TRUE(now_went_on_at_once);
    EXPECT_EQ(outcomes["https://app.example.test/later"].answer->body, "later");
    EXPECT_FALSE(outcomes["https://app.example.test/dropped"].answer.has_value());
    EXPECT_FALSE(outcomes["https://elsewhere.test/now"].answer.has_value());
    for (const auto& [uri, outcome] : outcomes) EXPECT_TRUE(outcome.on_loop_thread) << uri;
}

TEST_F(WebViewGtkTest, DevtoolsFollowTheWindowDescriptionAndTransparentViewsAreClear) {
    testbed().pages["/plain.html"] = html_page("");
    WindowSpec tools = test_window("tools", "plain.html");
    tools.devtools = true;
    WindowSpec clear = test_window("clear", "plain.html");
    clear.transparent = true;
    auto with_tools = open(tools);
    auto transparent = open(clear);
    ASSERT_TRUE(with_tools && transparent);
    auto* tools_view = dynamic_cast<WindowGtk&>(*with_tools).webview_gtk().native();
    auto* clear_view = dynamic_cast<WindowGtk&>(*transparent).webview_gtk().native();
    EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(tools_view)));
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(clear_view)));
    GdkRGBA background{};
    webkit_web_view_get_background_color(clear_view, &background);
    EXPECT_EQ(background.alpha, 0.0);
    EXPECT_TRUE(gtk_widget_get_app_paintable(dynamic_cast<WindowGtk&>(*transparent).native()));
}

TEST_F(WebViewGtkTest, ScriptEvaluationsReportWhetherTheyRan) {
    testbed().pages["/evaluated.html"] = html_page("<script>window.__WRENHOLM_IPC__.post('loaded');</script>");
    auto window = open(test_window("evaluated", "evaluated.html"));
    ASSERT_TRUE(window);
    ASSERT_EQ(wait_for_message("evaluated", "loaded"), "loaded");
    std::vector<std::string> outcomes;
    // Only a script that never reached the page counts as not handed; a page's own exception does not.
    const auto note = [&outcomes](Result<void> outcome) {
        if (outcome) return outcomes.push_back("ok");
        const bool not_handed = outcome.error().kind == ErrorKind::unreachable;
        outcomes.push_back((not_handed ? "not handed: " : "failed: ") + outcome.error().message);
    };
    window->webview().evaluate_script("document.title = 'x';", note);
    window->webview().evaluate_script("throw new Error('no such page function');", note);
    EXPECT_TRUE(outcomes.empty()) << "never inside the call";
    ASSERT_TRUE(pump_until([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[0], "ok");
    EXPECT_TRUE(outcomes[1].starts_with("failed: ") && outcomes[1].find("no such page function") != std::string::npos)
        << outcomes[1];

    WebView& view = window->webview();
    ASSERT_TRUE(window->close());
    pump_pending();
    view.evaluate_script("1", note);
    ASSERT_TRUE(pump_until([&] { return outcomes.size() == 3; }));
    EXPECT_EQ(outcomes[2], "not handed: the script did not reach the page: the window has been closed");
}

// A page records only when the core allows it, and only sound: the test desktop records from WebKit's
// made-up devices.
TEST_F(WebViewGtkTest, ThePageMayRecordOnlyWhatTheMicrophoneHandlerAllows) {
    testbed().pages["/record.html"] = html_page(
        "<script>const ask = (kind, c) => navigator.mediaDevices.getUserMedia(c).then("
        " s => { s.getTracks().forEach(t => t.stop()); return kind + ' granted'; }, e => kind + ' refused ' + e.name);"
        "window.__record = async () => window.__WRENHOLM_IPC__.post('record ' + [await ask('audio', {audio: true}),"
        " await ask('video', {video: true}), await ask('both', {audio: true, video: true})].join(', '));"
        "window.__WRENHOLM_IPC__.post('ready');</script>");
    std::vector<std::string> asked;
    auto window = open(test_window("recorder", "record.html"));
    ASSERT_TRUE(window);
    window->webview().set_microphone_handler([&](const std::string& url) {
        asked.push_back(url);
        return true;
    });
    ASSERT_EQ(wait_for_message("recorder", "ready"), "ready");
    window->webview().evaluate_script("window.__record();");
    EXPECT_EQ(wait_for_message("recorder", "record"),
              "record audio granted, video refused NotAllowedError, both refused NotAllowedError");
    EXPECT_EQ(asked, std::vector<std::string>{"wrenholm://localhost/record.html"});

    // WebKit keeps a grant for the page that had it, so a refusal is tried on a page of its own.
    auto refused = open(test_window("refused-recorder", "record.html"));
    ASSERT_TRUE(refused);
    refused->webview().set_microphone_handler([](const std::string&) { return false; });
    ASSERT_EQ(wait_for_message("refused-recorder", "ready"), "ready");
    refused->webview().evaluate_script("window.__record();");
    EXPECT_EQ(wait_for_message("refused-recorder", "record"),
              "record audio refused NotAllowedError, video refused NotAllowedError, both refused NotAllowedError");
}

TEST_F(WebViewGtkTest, ALocalAnswerStreamsFromAFile) {
    // Larger than any piece a reader takes at once, with a pattern that shows a lost or repeated piece.
    std::string content;
    for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) content += std::to_string(i) + ",";
    const auto path = testbed().work_dir / "streamed.txt";
    FileSystemPosix files;
    ASSERT_TRUE(files.write_atomically(path, content));
    auto reader = files.open_read(path);
    ASSERT_TRUE(reader);
    const std::uint64_t size = (*reader)->size();
    LocalResponse streamed;
    streamed.mime_type = "text/plain";
    streamed.body = ResponseBody(std::shared_ptr<ByteSource>(std::move(*reader)), size);
    testbed().pages["/streamed.txt"] = std::move(streamed);
    testbed().pages["/fetching.html"] = html_page(
        "<script>fetch('/streamed.txt').then(r => r.text()).then(t => {"
        " const parts = t.split(','); let ok = true;"
        " for (let i = 0; i + 1 < parts.length; ++i) if (parts[i] !== String(i)) { ok = false; break; }"
        " window.__WRENHOLM_IPC__.post('streamed ' + t.length + ' ' + ok); });</script>");
    ASSERT_TRUE(open(test_window("fetching", "fetching.html")));
    EXPECT_EQ(wait_for_message("fetching", "streamed"), "streamed " + std::to_string(content.size()) + " true");
}

}  // namespace
}  // namespace wrenholm::gtk_test
