/*
 * Tests how a WebView2 HRESULT becomes text and an Error. The status text must end with the code
 * as eight upper-case hex digits, and any system sentence before it must stay whole. An Error's
 * message starts with the call's name, and os_code carries the status. The last test drives a real
 * WebViewWin, attached to the fakes from webview2_fakes.h, and checks that a refused navigation or
 * filter comes back to the caller in that same form.
 */
#include "platform/win/webview2_error.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/webview_win.h"
#include "webview2_fakes.h"

namespace wrenholm::test {
namespace {

TEST(WebView2ErrorTest, AStatusFollowsTheSystemsWholeMessageInUpperCaseHex) {
    for (const HRESULT status : {E_INVALIDARG, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_ACCESSDENIED}) {
        char code[16];
        // The status is cast to unsigned and padded to eight digits, so E_INVALIDARG gives
        // "0x80070057" in the tail " (0x80070057)".
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        const std::string text = webview2_status_text(status);
        SCOPED_TRACE(text);
        const std::string tail = std::string(" (") + code + ")";
        // This is an ASSERT so the loop stops here: if the text were no longer than its tail, the
        // size subtraction below would wrap around.
        ASSERT_GT(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        // The system's sentence stays whole: its full stop, no line break.
        const std::string message = text.substr(0, text.size() - tail.size());
        EXPECT_EQ(message.back(), '.');
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
        // No generic fallback wording may appear once the system supplies a sentence.
        EXPECT_EQ(text.find("os error"), std::string::npos);
    }
}

TEST(WebView2ErrorTest, AStatusWithoutAMessageIsItsCodeAlone) {
    // The system has no message for these statuses, so the expected text is the code alone,
    // without the parentheses used after a message.
    EXPECT_EQ(webview2_status_text(static_cast<HRESULT>(0x8BADF00Du)), "0x8BADF00D");
    EXPECT_EQ(webview2_status_text(static_cast<HRESULT>(0xA000000Au)), "0xA000000A");
}

TEST(WebView2ErrorTest, TheCallLeadsTheStatusText) {
    const Error error = webview2_error("Navigate", E_INVALIDARG);
    EXPECT_EQ(error.message, "Navigate failed: " + webview2_status_text(E_INVALIDARG));
    // os_code holds the HRESULT's bits as an int, so failure statuses come out negative.
    EXPECT_EQ(error.os_code, static_cast<int>(E_INVALIDARG));
    // Without a call name, the message is just the status text with no "failed:" prefix.
    const Error status = webview2_status_error(E_INVALIDARG);
    EXPECT_EQ(status.message, webview2_status_text(E_INVALIDARG));
    EXPECT_EQ(status.os_code, static_cast<int>(E_INVALIDARG));
}

// What the core is handed when the engine refuses a navigation or a filter names the call, as every
// other step of a view's set-up does: the start-up box shows it under its own text.
TEST(WebView2ErrorTest, AFailedNavigationOrFilterReachesTheCoreNamingTheCall) {
    // This is a Win32 error wrapped as an HRESULT, the same one the first test formats, so its
    // text ends with a system sentence and the code.
    constexpr HRESULT kRefused = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    struct Case {
        bool newer_runtime;
        bool filter;  // else the navigation fails
        std::string call;
    };
    // FakeCore fails either filter method with filter_status. The expected call name is therefore
    // the same whichever filter method the adapter uses for the runtime version.
    const Case cases[] = {
        {true, false, "Navigate"},
        {true, true, "AddWebResourceRequestedFilter"},
        {false, true, "AddWebResourceRequestedFilter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.call << ", newer runtime " << c.newer_runtime);
        auto core = make_fake<FakeCore>(c.newer_runtime);
        auto controller = make_fake<FakeController>(core);
        auto environment = make_fake<FakeEnvironment>();
        WindowSpec spec;
        spec.label = "main";
        // The second argument runs each function it is handed at once on the calling thread; the
        // third discards the text it is given.
        WebViewWin view(
            HostedWebViewStart{nullptr, spec, {}, std::make_shared<DesktopHooks>(), "http://wrenholm.localhost"},
            [](std::function<void()> run) { run(); }, [](std::string_view) {});
        // Attach must succeed first, so that any failure seen below comes from the call under test
        // rather than from set-up.
        ASSERT_TRUE(view.attach(ComRef<ICoreWebView2Environment>::retain(environment.get()),
                                ComRef<ICoreWebView2Controller>::retain(controller.get())));
        Result<void> outcome;
        if (c.filter) {
            // The failure is set only after attach, so no call made during set-up is refused.
            core->filter_status = kRefused;
            outcome = view.add_resource_filter("https://www.example.test/*");
        } else {
            core->navigate_status = kRefused;
            outcome = view.navigate("http://wrenholm.localhost/desktop-bootstrap.html");
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, c.call + " failed: " + webview2_status_text(kRefused));
        EXPECT_EQ(outcome.error().os_code, static_cast<int>(kRefused));
    }
}

}  // namespace
}  // namespace wrenholm::test
