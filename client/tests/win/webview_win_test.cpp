/*
 * Exercises WebViewWin against fakes of the WebView2 core, controller and environment. `ViewRig`
 * builds one view, keeps the closures it posts to the loop so a test decides when they run, and
 * collects its log, local-serving requests and page messages. `attach` then wires the handlers in
 * the order the desktop uses. Each test raises an engine event by invoking the handler the view
 * registered on a fake, then checks what the fake recorded: filters, scripts, responses,
 * deferrals, cancellations, permission states and controller calls. The last tests call the real
 * factory to check its plain refusals.
 */
#include "platform/win/webview_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/win/webview2_environment.h"
#include "platform/win/webview2_scripts.h"
#include "platform/win/wide_text.h"
#include "webview2_fakes.h"

namespace wrenholm::test {
namespace {

constexpr const char* kLocalOrigin = "http://wrenholm.localhost";

// One view over fakes of the engine, with the loop's posted closures kept for the test to run; once
// attached, set up as the desktop sets up a window's view the factory handed out.
struct ViewRig {
    // newer_runtime chooses which interface generation the fake core answers for. The lambdas
    // below capture this, so a ViewRig must stay where it was built.
    explicit ViewRig(bool newer_runtime = true, const WindowSpec& window_spec = {}) : spec(window_spec) {
        core = make_fake<FakeCore>(newer_runtime);
        controller = make_fake<FakeController>(core);
        environment = make_fake<FakeEnvironment>();
        auto desktop_hooks = std::make_shared<DesktopHooks>();
        desktop_hooks->bridge_scripts = {"bridge();"};
        // Records the path it was asked for and always answers with the same local page, so tests
        // can check both what was served and what was asked.
        desktop_hooks->serve_local = [this](const std::string& path) {
            served.push_back(path);
            return LocalResponse{200, "text/html", ResponseBody("<p>local</p>"), std::nullopt};
        };
        hooks = desktop_hooks;
        // Overrides any label passed in spec.
        spec.label = "main";
        const HostedWebViewStart start{nullptr, spec, {}, hooks, kLocalOrigin};
        // The view's loop posting only collects closures here; nothing posted runs until
        // run_posted.
        view = std::make_unique<WebViewWin>(start, [this](std::function<void()> run) { posted.push_back(std::move(run)); },
                                            [this](std::string_view line) { log.emplace_back(line); });
    }
    void attach() {
        // A failed ASSERT returns only from attach, so callers may go on with a view that did not
        // attach.
        ASSERT_TRUE(view->attach(ComRef<ICoreWebView2Environment>::retain(environment.get()),
                                 ComRef<ICoreWebView2Controller>::retain(controller.get())));
        view->set_page_message_sink([this](std::string page_url, std::string body) {
            messages.emplace_back(std::move(page_url), std::move(body));
        });
        view->set_page_load_handler(spec.on_page_load);
        view->set_navigation_handler(spec.on_navigation);
        if (spec.downloads) view->set_download_handlers(*spec.downloads);
        view->install_document_scripts(hooks->bridge_scripts, spec.init_scripts);
    }
    // A document commits: the view shows it.
    void show(const std::wstring& uri) {
        // Sets the source before raising ContentLoading, so the view reads the new document's URI
        // when it handles the event.
        core->source = uri;
        auto loading = make_fake<FakeLoadingArgs>();
        EXPECT_HRESULT_SUCCEEDED(core->ContentLoading.raise(core.get(), loading.get()));
    }
    void run_posted() {
        // Swapping the list first means closures posted while these run wait for the next call.
        auto now = std::exchange(posted, {});
        for (auto& run : now) run();
    }
    ComRef<FakeResourceArgs> request(const std::wstring& method, const std::wstring& uri,
                                     std::vector<std::pair<std::wstring, std::wstring>> headers = {}) {
        auto args = make_fake<FakeResourceArgs>(method, uri, std::move(headers));
        // Calls the registered handler directly, so the view must already have registered one
        // (after attach or set_resource_handler).
        EXPECT_HRESULT_SUCCEEDED(core->WebResourceRequested.handler->Invoke(core.get(), args.get()));
        return args;
    }

    WindowSpec spec;
    ComRef<FakeCore> core;
    ComRef<FakeController> controller;
    ComRef<FakeEnvironment> environment;
    std::shared_ptr<const DesktopHooks> hooks;
    std::unique_ptr<WebViewWin> view;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> log;
    std::vector<std::string> served;
    std::vector<std::pair<std::string, std::string>> messages;
};

TEST(WebViewWinTest, FiltersTakeEverySourceKindWhereTheRuntimeCan) {
    struct Case {
        bool newer_runtime;
        std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds;
    };
    // Newer runtimes take filters with every request source kind; older ones give no kinds
    // (nullopt), which the fake records as the older call.
    for (const Case& c : {Case{true, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL}, Case{false, std::nullopt}}) {
        SCOPED_TRACE(c.newer_runtime);
        ViewRig rig(c.newer_runtime);
        rig.attach();
        ASSERT_TRUE(rig.view->add_resource_filter("https://www.example.test/*"));
        // The local origin's filter is added during attach, ahead of the one added here.
        const std::vector<FilterAdded> expected{{L"http://wrenholm.localhost/*", c.kinds},
                                                {L"https://www.example.test/*", c.kinds}};
        EXPECT_EQ(rig.core->filters, expected);
        ASSERT_TRUE(rig.view->add_resource_filter("https://app.example.test/*"));
        // Filters added later get the same kinds as the first ones.
        EXPECT_EQ(rig.core->filters.back(), (FilterAdded{L"https://app.example.test/*", c.kinds}));
    }
}

// The filters' requests come through one event, registered where it is first needed: a view that starts
// on a blank page gets its filters first, then its handler; any other page finds the event in place.
TEST(WebViewWinTest, TheRequestEventComesWithTheHandlerOrBeforeAPageThatCanAsk) {
    for (const bool handler_first : {true, false}) {
        SCOPED_TRACE(handler_first);
        ViewRig rig;
        rig.attach();
        // A blank page cannot ask for resources, so adding a filter does not yet register the
        // request event.
        ASSERT_TRUE(rig.view->navigate("about:blank"));
        ASSERT_TRUE(rig.view->add_resource_filter("https://www.example.test/*"));
        // Registration waits until either a handler is set or a page from the local origin is
        // navigated to.
        EXPECT_FALSE(rig.core->WebResourceRequested.handler);
        if (handler_first) {
            ASSERT_TRUE(rig.view->set_resource_handler([](const WebResourceRequest&, std::unique_ptr<ResourceReply>) {}));
        } else {
            ASSERT_TRUE(rig.view->navigate(std::string(kLocalOrigin) + "/index.html"));
        }
        EXPECT_TRUE(rig.core->WebResourceRequested.handler);
    }
}

// WebView2 runs a document-creation script in every frame of every document. Each script must sit whole
// inside the one test for the top document, with nothing of it before or after that block, or a part
// of it would run in frames too; and the transport must come first, since the others post through it.
TEST(WebViewWinTest, ScriptsRunInTheTopDocumentOnlyTransportFirst) {
    WindowSpec spec;
    spec.init_scripts = {"init();", "if (ready) {\n  go();\n}"};
    ViewRig rig(true, spec);
    rig.attach();
    const std::vector<std::string> originals = {webview2_transport_script(), "bridge();", "init();",
                                                "if (ready) {\n  go();\n}"};
    ASSERT_EQ(rig.core->scripts.size(), originals.size());
    // Each installed script must be this header, the original script converted to UTF-16, and this
    // footer, with nothing between them.
    constexpr std::wstring_view kTopOnly = L"if (window === window.top) {\n";
    constexpr std::wstring_view kBlockEnd = L"\n}\n";
    for (std::size_t i = 0; i < originals.size(); ++i) {
        SCOPED_TRACE(i);
        const std::wstring_view script = rig.core->scripts[i];
        ASSERT_TRUE(script.starts_with(kTopOnly));
        ASSERT_TRUE(script.ends_with(kBlockEnd));
        // For "init();" the expected text is kTopOnly + L"init();" + kBlockEnd; taking away both
        // lengths leaves just the original.
        const std::wstring_view body = script.substr(kTopOnly.size(), script.size() - kTopOnly.size() - kBlockEnd.size());
        // Index 0 is the transport, since the other scripts post through it.
        EXPECT_EQ(std::wstring(body), wide_from_utf8(originals[i]));
    }
}

TEST(WebViewWinTest, ResourceAnswersNowLaterOrNeverWithTheWholeResponse) {
    enum class When { Now, Later, Dropped };
    for (When when : {When::Now, When::Later, When::Dropped}) {
        SCOPED_TRACE(static_cast<int>(when));
        ViewRig rig;
        rig.attach();
        ASSERT_TRUE(rig.view->add_resource_filter("https://www.example.test/*"));
        std::unique_ptr<ResourceReply> kept;
        WebResourceRequest seen;
        ASSERT_TRUE(rig.view->set_resource_handler([&](const WebResourceRequest& request, std::unique_ptr<ResourceReply> reply) {
            seen = request;
            if (when == When::Now) {
                // The body "b\0dy" is 4 bytes with an embedded NUL, which checks that the body is
                // carried as bytes and not cut at the NUL.
                reply->respond(WebResourceResponse{201, "Made", {{"A", "1"}, {"Content-Type", "text/plain"}}, ResponseBody(std::string("b\0dy", 4))});
            } else {
                kept = std::move(reply);
            }
        }));
        auto args = rig.request(L"GET", L"https://www.example.test/x.js", {{L"Accept", L"*/*"}});
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.uri, "https://www.example.test/x.js");
        ASSERT_EQ(seen.headers.size(), 1u);
        EXPECT_EQ(seen.headers[0].first.str(), "Accept");

        if (when == When::Now) {
            // Answering inside the handler sets the response synchronously, so no deferral is
            // taken.
            EXPECT_FALSE(args->deferral);  // set before the event returned
        } else {
            ASSERT_TRUE(args->deferral);
            EXPECT_EQ(args->deferral->completed, 0);
            EXPECT_FALSE(args->response);
            if (when == When::Later) {
                kept->respond(WebResourceResponse{201, "Made", {{"A", "1"}, {"Content-Type", "text/plain"}}, ResponseBody(std::string("b\0dy", 4))});
            }
            // Dropping the reply completes the deferral in both Later and Dropped; a count of
            // exactly 1 shows it is completed once.
            kept.reset();
            EXPECT_EQ(args->deferral->completed, 1);
        }
        if (when == When::Dropped) {
            // A reply destroyed without an answer completes the deferral with no response, so
            // WebView2 fetches the resource itself.
            EXPECT_FALSE(args->response);  // to the network
            continue;
        }
        ASSERT_TRUE(args->response);
        EXPECT_EQ(args->response->status, 201);
        EXPECT_EQ(args->response->reason, L"Made");
        // Headers reach WebView2 as one string, with each pair written "Name: value\r\n" in the
        // handler's order.
        EXPECT_EQ(args->response->headers, L"A: 1\r\nContent-Type: text/plain\r\n");
        EXPECT_EQ(args->response->body(), std::string("b\0dy", 4));
    }
}

// A source that hands out its bytes a few at a time, counts its reads and fails at the read named.
class ChunkSource final : public ByteSource {
public:
    ChunkSource(std::string bytes, std::size_t chunk, std::optional<int> fail_at)
        : bytes_(std::move(bytes)), chunk_(chunk), fail_at_(fail_at) {}
    // reads is atomic because WebView2 reads on another thread while the test reads the count.
    // fail_at is compared with the 1-based read count.
    Result<std::size_t> read(std::span<char> buffer) override {
        ++reads;
        if (fail_at_ && reads == *fail_at_) return fail("the disk went away");
        // Returns at most one chunk per read, and 0 once all the bytes are used up.
        const std::size_t count = std::min({chunk_, buffer.size(), bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, count, buffer.data());
        at_ += count;
        return count;
    }
    std::atomic<int> reads = 0;

private:
    std::string bytes_;
    std::size_t chunk_;
    std::optional<int> fail_at_;
    std::size_t at_ = 0;
};

TEST(WebViewWinTest, StreamedBodiesAreReadFromTheirSourceOnlyAsWebView2ReadsThem) {
    std::string bytes;
    // 1000 bytes with values 0..250 repeating, so a misplaced chunk would show up as a mismatch.
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i % 251));
    struct Case {
        std::optional<int> fail_at;
        std::optional<std::uint64_t> size;
    };
    // Three cases: known size, unknown size, and a failure on the third read with a known size.
    for (const Case& c : {Case{std::nullopt, bytes.size()}, Case{std::nullopt, std::nullopt}, Case{3, bytes.size()}}) {
        SCOPED_TRACE(c.fail_at.value_or(0));
        SCOPED_TRACE(c.size.has_value());
        ViewRig rig;
        rig.attach();
        ASSERT_TRUE(rig.view->add_resource_filter("https://www.example.test/*"));
        // 7-byte chunks force many reads to assemble the 1000 bytes.
        auto source = std::make_shared<ChunkSource>(bytes, 7, c.fail_at);
        ASSERT_TRUE(rig.view->set_resource_handler([&](const WebResourceRequest&, std::unique_ptr<ResourceReply> reply) {
            reply->respond(WebResourceResponse{200, "OK", {{"Content-Type", "video/mp4"}}, ResponseBody(source, c.size)});
        }));
        auto args = rig.request(L"GET", L"https://www.example.test/big.mp4");
        ASSERT_TRUE(args->response);
        ASSERT_TRUE(args->response->content);
        // Respond only wraps the source; nothing is read until the stream is read.
        EXPECT_EQ(source->reads, 0);  // nothing before WebView2 reads
        // The stream must be agile because WebView2 calls it from a thread other than the one that
        // made it.
        EXPECT_TRUE(args->response->content.query<IAgileObject>(IID_IAgileObject));
        STATSTG stat{};
        ASSERT_HRESULT_SUCCEEDED(args->response->content->Stat(&stat, STATFLAG_NONAME));
        // An unknown size is reported as 0.
        EXPECT_EQ(stat.cbSize.QuadPart, c.size.value_or(0));

        // WebView2 reads on a thread of its own.
        std::optional<std::string> read;
        std::thread reader([&] { read = args->response->body(); });
        reader.join();
        if (c.fail_at) {
            EXPECT_FALSE(read);  // the read error ends the stream with a failure
            ULONG count = 0;
            char more[16];
            // After a source failure the stream keeps failing instead of reporting an end.
            EXPECT_HRESULT_FAILED(args->response->content->Read(more, sizeof more, &count));
            continue;
        }
        EXPECT_EQ(read, bytes);
        ULARGE_INTEGER at{};
        EXPECT_HRESULT_SUCCEEDED(args->response->content->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at));
        // Reading everything leaves the stream position at 1000.
        EXPECT_EQ(at.QuadPart, bytes.size());
        // Seeking back to the start fails because the source cannot be read again.
        EXPECT_HRESULT_FAILED(args->response->content->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, &at));  // forward only
    }
}

TEST(WebViewWinTest, RequestsOutsideTheFiltersGoToTheNetworkAndLocalOnesAreServed) {
    ViewRig rig;
    rig.attach();
    bool asked = false;
    ASSERT_TRUE(rig.view->set_resource_handler([&](const WebResourceRequest&, std::unique_ptr<ResourceReply>) { asked = true; }));
    // No filter matches this host, so the handler is not asked and WebView2 fetches it itself.
    auto elsewhere = rig.request(L"GET", L"https://elsewhere.test/a");
    EXPECT_FALSE(asked);
    EXPECT_FALSE(elsewhere->response);

    auto local = rig.request(L"GET", L"http://wrenholm.localhost/native/picker.html?x=1");
    // Local requests go to serve_local with the path only; the query "?x=1" is removed.
    EXPECT_EQ(rig.served, std::vector<std::string>{"/native/picker.html"});
    ASSERT_TRUE(local->response);
    EXPECT_EQ(local->response->status, 200);
    EXPECT_EQ(local->response->headers, L"Content-Type: text/html\r\n");
    EXPECT_EQ(local->response->body(), "<p>local</p>");
    // Another host that merely begins like the origin is not it.
    auto lookalike = rig.request(L"GET", L"http://wrenholm.localhost.evil.test/");
    // The origin is matched as a whole host, so this request is neither served nor answered.
    EXPECT_EQ(rig.served.size(), 1u);
    EXPECT_FALSE(lookalike->response);
}

TEST(WebViewWinTest, PageMessagesCarryTheirSourceAndThoseOfALeftDocumentAreDropped) {
    ViewRig rig;
    rig.attach();
    // Only the shown document's URI counts as a message's valid source.
    rig.show(L"http://wrenholm.localhost/index.html");
    for (const auto& [source, body] : {std::pair{L"http://wrenholm.localhost/index.html", L"{\"a\":1}"},
                                       std::pair{L"http://wrenholm.localhost/old.html", L"stale"}}) {
        auto args = make_fake<FakeMessageArgs>(source, body);
        EXPECT_HRESULT_SUCCEEDED(rig.core->WebMessageReceived.handler->Invoke(rig.core.get(), args.get()));
    }
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0], (std::pair<std::string, std::string>{"http://wrenholm.localhost/index.html", "{\"a\":1}"}));
}

TEST(WebViewWinTest, ScriptCompletionsTellSuccessAThrowAndAnUnreachablePage) {
    for (bool newer_runtime : {true, false}) {
        SCOPED_TRACE(newer_runtime);
        ViewRig rig(newer_runtime);
        std::vector<Result<void>> outcomes;
        const auto record = [&](Result<void> outcome) { outcomes.push_back(std::move(outcome)); };
        rig.attach();
        rig.view->evaluate_script("ran()", record);
        // A script is handed to the engine at once, not held until completion.
        ASSERT_EQ(rig.core->executed, std::vector<std::wstring>{L"ran()"});
        rig.view->evaluate_script("gone()", record);
        rig.view->evaluate_script("throws()", record);
        // Newer runtimes use the result-carrying call (script_result_done); older ones use the
        // plain call (script_done), and neither records the other.
        if (newer_runtime) {
            ASSERT_EQ(rig.core->script_result_done.size(), 3u);
            EXPECT_TRUE(rig.core->script_done.empty());
            auto ran = make_fake<FakeScriptResult>();
            auto threw = make_fake<FakeScriptResult>(make_fake<FakeScriptException>(L"TypeError", L"x is not a function"));
            EXPECT_HRESULT_SUCCEEDED(rig.core->script_result_done[0]->Invoke(S_OK, ran.get()));
            // A failed HRESULT with no result means the page could not be reached.
            EXPECT_HRESULT_SUCCEEDED(rig.core->script_result_done[1]->Invoke(E_FAIL, nullptr));
            EXPECT_HRESULT_SUCCEEDED(rig.core->script_result_done[2]->Invoke(S_OK, threw.get()));
        } else {
            // The older call answers a script that threw just as one that ran: null and success.
            ASSERT_EQ(rig.core->script_done.size(), 3u);
            EXPECT_HRESULT_SUCCEEDED(rig.core->script_done[0]->Invoke(S_OK, L"null"));
            EXPECT_HRESULT_SUCCEEDED(rig.core->script_done[1]->Invoke(E_FAIL, nullptr));
            EXPECT_HRESULT_SUCCEEDED(rig.core->script_done[2]->Invoke(S_OK, L"null"));
        }
        rig.view->close();
        rig.view->evaluate_script("late()", record);
        // A script sent after close is not handed to the engine; its refusal is posted to the
        // loop.
        EXPECT_EQ(outcomes.size(), 3u);  // a closed view answers later, from the loop
        rig.run_posted();
        ASSERT_EQ(outcomes.size(), 4u);
        EXPECT_TRUE(outcomes[0]);
        // Outcome 1 (E_FAIL) and outcome 3 (after close) are both unreachable.
        for (std::size_t i : {1u, 3u}) {
            ASSERT_FALSE(outcomes[i]);
            EXPECT_EQ(outcomes[i].error().kind, ErrorKind::unreachable);
        }
        if (newer_runtime) {
            ASSERT_FALSE(outcomes[2]);
            EXPECT_EQ(outcomes[2].error().kind, ErrorKind::failed);
            // The exception's name and message are joined as "TypeError: x is not a function" in
            // the error.
            EXPECT_NE(outcomes[2].error().message.find("TypeError: x is not a function"), std::string::npos)
                << outcomes[2].error().message;
        } else {
            EXPECT_TRUE(outcomes[2]);
        }
        // close also closes the controller.
        EXPECT_TRUE(rig.controller->closed);
    }
}

// The factory hands out only views whose engine came; one reached before, or whose engine never came,
// refuses everything as a closed one does, and its failed start is logged.
TEST(WebViewWinTest, AViewWithoutItsEngineRefusesEverything) {
    for (bool engine_failed : {false, true}) {
        SCOPED_TRACE(engine_failed);
        ViewRig rig;
        // Without attach the view has no engine; fail_start also logs why.
        if (engine_failed) rig.view->fail_start(Error("no controller"));
        std::vector<Result<void>> outcomes;
        // Even before an engine, script calls answer through the loop, never synchronously.
        rig.view->evaluate_script("early()", [&](Result<void> outcome) { outcomes.push_back(std::move(outcome)); });
        EXPECT_FALSE(rig.view->navigate("https://www.example.test/"));
        EXPECT_FALSE(rig.view->add_resource_filter("https://www.example.test/*"));
        EXPECT_FALSE(rig.view->set_resource_handler([](const WebResourceRequest&, std::unique_ptr<ResourceReply>) {}));
        rig.run_posted();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].error().kind, ErrorKind::unreachable);
        // The log is empty when the view only lacks an engine, and non-empty after a failed start.
        EXPECT_EQ(rig.log.empty(), !engine_failed);
    }
}

TEST(WebViewWinTest, NavigationsTheHandlerRefusesAreCancelled) {
    WindowSpec spec;
    spec.on_navigation = [](const std::string& url) { return url.starts_with("https://www.example.test/"); };
    ViewRig rig(true, spec);
    rig.attach();
    for (const auto& [uri, cancelled] : {std::pair{L"https://www.example.test/ok", false},
                                         std::pair{L"https://pan.example.test/s/1", true}}) {
        auto args = make_fake<FakeNavigationArgs>(uri);
        EXPECT_HRESULT_SUCCEEDED(rig.core->NavigationStarting.handler->Invoke(rig.core.get(), args.get()));
        // Returning false from the navigation handler cancels the navigation; returning true lets
        // it go on.
        EXPECT_EQ(args->cancelled, cancelled);
    }
}

// A file dropped on the view arrives as a navigation to it, which must not replace the front end, even
// where the handler allows everything; a new window for it opens nothing either.
TEST(WebViewWinTest, ADroppedFileNeverReplacesThePage) {
    WindowSpec spec;
    spec.on_navigation = [](const std::string&) { return true; };
    ViewRig rig(true, spec);
    rig.attach();
    // File URIs are refused whatever their letter case and whether they name a drive or a network
    // share.
    for (const auto* uri : {L"file:///C:/Users/teacher/Desktop/lesson.pdf", L"FILE:///C:/x.html", L"file://server/share/a.txt"}) {
        auto args = make_fake<FakeNavigationArgs>(uri);
        EXPECT_HRESULT_SUCCEEDED(rig.core->NavigationStarting.handler->Invoke(rig.core.get(), args.get()));
        EXPECT_TRUE(args->cancelled) << std::string(uri, uri + wcslen(uri));
        // Clearing first means only navigations caused by the new-window event are counted.
        rig.core->navigations.clear();
        auto opened = make_fake<FakeNewWindowArgs>(uri);
        EXPECT_HRESULT_SUCCEEDED(rig.core->NewWindowRequested.handler->Invoke(rig.core.get(), opened.get()));
        EXPECT_TRUE(rig.core->navigations.empty());
    }
    auto web = make_fake<FakeNavigationArgs>(L"https://www.example.test/ok");
    EXPECT_HRESULT_SUCCEEDED(rig.core->NavigationStarting.handler->Invoke(rig.core.get(), web.get()));
    // The allow-all handler still applies to web addresses.
    EXPECT_FALSE(web->cancelled);
}

TEST(WebViewWinTest, ZoomKeysFollowTheWindowsSetting) {
    for (const bool zoom : {false, true}) {
        WindowSpec spec;
        spec.zoom_hotkeys = zoom;
        ViewRig rig(true, spec);
        rig.attach();
        // Zoom keys follow the spec; devtools are turned off in both cases.
        EXPECT_EQ(rig.core->settings->zoom_control, std::optional<bool>(zoom));
        EXPECT_EQ(rig.core->settings->devtools, std::optional<bool>(false));
    }
}

// The engine's own windows take keystrokes only when moved into; pop-ups it places need the parent's moves.
TEST(WebViewWinTest, TheKeyboardAndTheParentsMovesReachTheController) {
    ViewRig rig;
    // The controller has not arrived yet, so this move is not passed on later either.
    rig.view->parent_moved();  // nothing to tell yet
    rig.attach();
    EXPECT_TRUE(rig.controller->focus_moves.empty());
    rig.view->take_keyboard();
    rig.view->take_keyboard();
    // Each take_keyboard moves focus again, even when the view already has it.
    EXPECT_EQ(rig.controller->focus_moves.size(), 2u);
    EXPECT_EQ(rig.controller->parent_moves, 0);
    rig.view->parent_moved();
    EXPECT_EQ(rig.controller->parent_moves, 1);
    rig.view->close();
    rig.view->take_keyboard();
    rig.view->parent_moved();
    // After close, neither focus nor parent moves reach the controller.
    EXPECT_EQ(rig.controller->focus_moves.size(), 2u);
    EXPECT_EQ(rig.controller->parent_moves, 1);
}

TEST(WebViewWinTest, NewWindowsOpenInThisViewNeverBlank) {
    WindowSpec spec;
    std::vector<std::string> asked;
    spec.on_navigation = [&](const std::string& url) {
        asked.push_back(url);
        return !url.starts_with("https://pan.example.test/");
    };
    ViewRig rig(true, spec);
    rig.attach();
    // What the navigation handler refuses is not opened here either, and no second view takes it.
    for (const auto& [uri, navigated] : {std::pair{L"https://www.example.test/new", true},
                                         std::pair{L"https://pan.example.test/s/1", false},
                                         std::pair{L"about:blank", false}}) {
        SCOPED_TRACE(utf8_from_wide(uri));
        rig.core->navigations.clear();
        auto args = make_fake<FakeNewWindowArgs>(uri);
        EXPECT_HRESULT_SUCCEEDED(rig.core->NewWindowRequested.handler->Invoke(rig.core.get(), args.get()));
        // Every new-window request is marked handled, so WebView2 never opens a second view, even
        // for a refused or blank URI.
        EXPECT_TRUE(args->handled);  // never a second web view
        // Only the allowed web URI is opened, in this view; about:blank opens nothing.
        EXPECT_EQ(rig.core->navigations, navigated ? std::vector<std::wstring>{uri} : std::vector<std::wstring>{});
    }
    // The refusal was the handler's own.
    EXPECT_NE(std::ranges::find(asked, "https://pan.example.test/s/1"), asked.end());
}

TEST(WebViewWinTest, DownloadsGoWhereTheHandlerSaysWithProgressAndOneEnd) {
    std::vector<DownloadRequest> requests;
    std::vector<DownloadProgress> progress;
    std::vector<DownloadFinished> finished;
    WindowSpec spec;
    spec.downloads = DownloadHandlers{
        [&](const DownloadRequest& request) {
            requests.push_back(request);
            return DownloadDecision{"C:\\Users\\t\\Downloads\\report (1).pdf", false};
        },
        [&](const DownloadProgress& step) { progress.push_back(step); },
        [&](const DownloadFinished& end) { finished.push_back(end); }};
    ViewRig rig(true, spec);
    rig.attach();
    auto download = make_fake<FakeDownload>(L"blob:https://www.example.test/1#report.pdf");
    auto args = make_fake<FakeDownloadArgs>(download, L"C:\\Users\\t\\Downloads\\report.pdf");
    EXPECT_HRESULT_SUCCEEDED(rig.core->DownloadStarting.handler->Invoke(rig.core.get(), args.get()));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "blob:https://www.example.test/1#report.pdf");
    EXPECT_EQ(requests[0].suggested_name, "report.pdf");
    // The handler's chosen path replaces WebView2's default path.
    EXPECT_EQ(args->path, L"C:\\Users\\t\\Downloads\\report (1).pdf");
    EXPECT_TRUE(args->handled);
    EXPECT_FALSE(args->cancelled);

    download->received = 10;
    download->total = 40;
    // received 10 of total 40 arrives as one progress step with the total known.
    EXPECT_HRESULT_SUCCEEDED(download->BytesReceivedChanged.handler->Invoke(download.get(), nullptr));
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].received, 10u);
    EXPECT_EQ(progress[0].total, std::optional<std::uint64_t>(40));

    download->state = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
    download->result_path = L"C:\\Users\\t\\Downloads\\report (1).pdf";
    auto state_changed = download->StateChanged.handler;
    // Raising the completed state twice must still give one end, so the second raise is ignored.
    EXPECT_HRESULT_SUCCEEDED(state_changed->Invoke(download.get(), nullptr));
    EXPECT_HRESULT_SUCCEEDED(state_changed->Invoke(download.get(), nullptr));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].success);
    EXPECT_EQ(finished[0].destination, "C:\\Users\\t\\Downloads\\report (1).pdf");
}

// The microphone is decided for the document that asks (a child frame's here, not the page shown);
// everything else is refused, never left to WebView2, which would ask the user.
TEST(WebViewWinTest, TheMicrophoneIsDecidedForTheAskingFrameAndEverythingElseRefused) {
    struct Case {
        COREWEBVIEW2_PERMISSION_KIND kind;
        bool allowed_by_handler;
        COREWEBVIEW2_PERMISSION_STATE state;
    };
    // Only the microphone follows the handler; the other kinds are denied even though the handler
    // would allow them.
    for (const Case& c : {Case{COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, true, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
                          Case{COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, false, COREWEBVIEW2_PERMISSION_STATE_DENY},
                          Case{COREWEBVIEW2_PERMISSION_KIND_CAMERA, true, COREWEBVIEW2_PERMISSION_STATE_DENY},
                          Case{COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, true, COREWEBVIEW2_PERMISSION_STATE_DENY},
                          Case{COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, true, COREWEBVIEW2_PERMISSION_STATE_DENY}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        ViewRig rig;
        rig.attach();
        // The shown page differs from the asking frame, so the test can tell which URI the handler
        // gets.
        rig.core->source = L"https://www.example.test/";
        std::vector<std::string> asked;
        rig.view->set_microphone_handler([&](const std::string& page) {
            asked.push_back(page);
            return c.allowed_by_handler;
        });
        auto args = make_fake<FakePermissionArgs>(c.kind, L"https://voice.example.test/frame.html");
        EXPECT_HRESULT_SUCCEEDED(rig.core->PermissionRequested.handler->Invoke(rig.core.get(), args.get()));
        EXPECT_EQ(args->state, c.state);
        const std::vector<std::string> expected =
            c.kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE ? std::vector<std::string>{"https://voice.example.test/frame.html"}
                                                              : std::vector<std::string>{};
        // The handler is consulted only for the microphone, and with the frame's URI.
        EXPECT_EQ(asked, expected);
    }
}

TEST(WebViewWinTest, BoundsAndVisibilityReachTheControllerAfterItComes) {
    ViewRig rig;
    // Set before the controller exists, these are kept and applied during attach.
    rig.view->set_bounds(RECT{0, 0, 300, 200});
    rig.view->set_visible(false);
    rig.attach();
    ASSERT_TRUE(rig.controller->bounds);
    EXPECT_EQ(rig.controller->bounds->right, 300);
    EXPECT_EQ(rig.controller->visible, std::optional<bool>(false));
    // Once attached, changes reach the controller at once.
    rig.view->set_visible(true);
    EXPECT_EQ(rig.controller->visible, std::optional<bool>(true));
}

// A late answer's body of no bytes still gets a stream, and its response is set before the deferral is
// completed; an answer made in the handler that WebView2 refuses is what the handler returns, a late
// one can only be logged, and a refused deferral leaves the request to WebView2.
TEST(WebViewWinTest, AnswersSettleInOrderAndTheHandlerReturnsWhatFailedWhileItRan) {
    constexpr HRESULT kRefused = E_ACCESSDENIED;
    enum class Failing { Nothing, Create, Put, Deferral };
    struct Case {
        bool late;
        Failing failing;
        HRESULT returned;
        SettlingCalls calls;
    };
    // Create is the environment making the response, Put is setting it on the request, and
    // Deferral is taking the deferral. A failure inside the handler becomes the handler's return
    // value; late answers return S_OK and can only log.
    const std::vector<Case> cases{
        {false, Failing::Nothing, S_OK, {"put_Response"}},
        {true, Failing::Nothing, S_OK, {"put_Response", "Complete"}},
        {false, Failing::Create, kRefused, {}},
        {false, Failing::Put, kRefused, {"put_Response"}},
        {true, Failing::Create, S_OK, {"Complete"}},
        {true, Failing::Put, S_OK, {"put_Response", "Complete"}},
        {true, Failing::Deferral, kRefused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "late " << c.late << ", failing " << static_cast<int>(c.failing));
        ViewRig rig;
        rig.attach();
        ASSERT_TRUE(rig.view->add_resource_filter("https://www.example.test/*"));
        std::unique_ptr<ResourceReply> kept;
        // kept_even_if_empty gives a zero-byte body a stream, unlike ResponseBody("") in the next
        // test.
        const auto empty_answer = [] { return WebResourceResponse{200, "OK", {}, ResponseBody::kept_even_if_empty("")}; };
        ASSERT_TRUE(rig.view->set_resource_handler([&](const WebResourceRequest&, std::unique_ptr<ResourceReply> reply) {
            if (c.late) {
                kept = std::move(reply);
            } else {
                reply->respond(empty_answer());
            }
        }));
        if (c.failing == Failing::Create) rig.environment->create_failure = kRefused;
        auto args = make_fake<FakeResourceArgs>(L"GET", L"https://www.example.test/empty.webp");
        if (c.failing == Failing::Put) args->response_failure = kRefused;
        if (c.failing == Failing::Deferral) args->deferral_failure = kRefused;
        // The handler runs in this Invoke, so its return value reflects only what failed before it
        // returned.
        EXPECT_EQ(rig.core->WebResourceRequested.handler->Invoke(rig.core.get(), args.get()), c.returned);
        if (kept) {
            // Nothing is settled before a late answer comes.
            EXPECT_TRUE(args->calls.empty());
            kept->respond(empty_answer());
        }
        // For a late answer, put_Response comes before Complete, so the deferral is never
        // completed before its response is set.
        EXPECT_EQ(args->calls, c.calls);
        if (c.failing == Failing::Nothing) {
            ASSERT_TRUE(args->response);
            ASSERT_TRUE(args->response->content);  // a stream of no bytes, not an answer without a body
            EXPECT_EQ(args->response->body(), "");
        }
        // Only late answers whose create or put failed are logged; failures inside the handler are
        // returned instead.
        EXPECT_EQ(rig.log.empty(), !(c.late && (c.failing == Failing::Create || c.failing == Failing::Put)));
    }
}

TEST(WebViewWinTest, ABodyOfNoBytesHasNoStreamUnlessKept) {
    ViewRig rig;
    rig.attach();
    ASSERT_TRUE(rig.view->add_resource_filter("https://www.example.test/*"));
    ASSERT_TRUE(rig.view->set_resource_handler([&](const WebResourceRequest&, std::unique_ptr<ResourceReply> reply) {
        // A plain empty body gives a response with no content stream.
        reply->respond(WebResourceResponse{200, "OK", {{"Content-Length", "0"}}, ResponseBody("")});
    }));
    auto args = rig.request(L"GET", L"https://www.example.test/empty.txt");
    ASSERT_TRUE(args->response);
    EXPECT_FALSE(args->response->content);
}

// The page-load steps: a new document (ContentLoading) starts a page, its navigation's end finishes it;
// a failed navigation finishes nothing.
TEST(WebViewWinTest, ContentLoadingStartsAPageAndItsNavigationsEndFinishesIt) {
    std::vector<std::pair<PageLoadPhase, std::string>> loads;
    WindowSpec spec;
    spec.on_page_load = [&](const PageLoadEvent& event) { loads.emplace_back(event.phase, event.url); };
    ViewRig rig(true, spec);
    rig.attach();
    // WebView2 names a view that has shown nothing yet as it names the blank page.
    EXPECT_EQ(rig.core->source, L"about:blank");
    EXPECT_EQ(rig.view->url(), "");
    rig.show(L"https://www.example.test/page");
    EXPECT_EQ(rig.view->url(), "https://www.example.test/page");
    // Navigation 1 succeeds and finishes the page that ContentLoading started.
    auto completed = make_fake<FakeCompletedArgs>(1, true);
    EXPECT_HRESULT_SUCCEEDED(rig.core->NavigationCompleted.handler->Invoke(rig.core.get(), completed.get()));
    // A failed navigation adds no phase, so only Started and Finished appear.
    auto failed = make_fake<FakeCompletedArgs>(2, false);
    EXPECT_HRESULT_SUCCEEDED(rig.core->NavigationCompleted.handler->Invoke(rig.core.get(), failed.get()));
    const std::vector<std::pair<PageLoadPhase, std::string>> expected{
        {PageLoadPhase::Started, "https://www.example.test/page"}, {PageLoadPhase::Finished, "https://www.example.test/page"}};
    EXPECT_EQ(loads, expected);
}

// There is no WebView2 runtime under Wine: the factory says so instead of making views that never start.
TEST(WebViewWinTest, TheFactoryFailsPlainlyWithoutTheRuntime) {
    // A full temporary path passes the profile-folder check, so the failure comes from the missing
    // runtime.
    auto factory = make_webview2_factory(std::filesystem::temp_directory_path() / "wrenholm-webview2-test", nullptr, nullptr);
    ASSERT_FALSE(factory);
    EXPECT_NE(factory.error().message.find("WebView2 runtime not found"), std::string::npos) << factory.error().message;
}

// WebView2 would take an empty or relative profile folder as one beside the program.
TEST(WebViewWinTest, TheFactoryRefusesAProfileFolderThatIsNoFullPath) {
    // Both an empty path and a relative one are refused, with an error that names the profile
    // folder.
    for (const auto& folder : {std::filesystem::path(), std::filesystem::path(L"webview")}) {
        auto factory = make_webview2_factory(folder, nullptr, nullptr);
        ASSERT_FALSE(factory);
        EXPECT_NE(factory.error().message.find("profile folder"), std::string::npos) << factory.error().message;
    }
}

}  // namespace
}  // namespace wrenholm::test
