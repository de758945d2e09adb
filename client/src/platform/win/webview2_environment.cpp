#include "platform/win/webview2_environment.h"

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/com_handler.h"
#include "platform/win/unique_handle.h"
#include "platform/win/webview2_error.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

// A first start of the runtime on a slow machine takes seconds; one that has not answered in a minute
// will not.
constexpr std::chrono::seconds kEngineStartBound{60};

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
    CreateEnvironment create = nullptr;
    BrowserVersion version = nullptr;
};

// The loader DLL beside the program, never one found elsewhere on the search path. It stays loaded for
// the life of the process, as the environment it made does.
Result<Loader> load_loader() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) return fail(last_win_error("GetModuleFileNameW").prefixed("the program's path is unknown"));
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    const std::filesystem::path dll = std::filesystem::path(program).parent_path() / L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        return fail(last_win_error("LoadLibraryExW").prefixed("WebView2Loader.dll could not be loaded"));
    }
    Loader loader;
    loader.create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.version = reinterpret_cast<BrowserVersion>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (loader.create == nullptr || loader.version == nullptr) {
        return fail("WebView2Loader.dll lacks the functions that start WebView2");
    }
    return loader;
}

Result<void> require_runtime(const Loader& loader) {
    LPWSTR version = nullptr;
    const HRESULT status = loader.version(nullptr, &version);
    const CoTaskMemory<wchar_t> owned_version(version);
    const bool found = SUCCEEDED(status) && version != nullptr;
    if (!found) return fail("WebView2 runtime not found: install the Microsoft Edge WebView2 Runtime");
    return {};
}

// The environment as it arrives: views made before it wait here.
struct EnvironmentSlot {
    ComRef<ICoreWebView2Environment> environment;
    std::optional<Error> failure;
    std::vector<std::function<void()>> waiting;

    [[nodiscard]] bool settled() const { return environment || failure; }
    void settle() {
        std::vector<std::function<void()>> ready = std::exchange(waiting, {});
        for (auto& run : ready) run();
    }
};

// How a view's start ended: attached, or the reason it will not come.
using EngineOutcome = std::shared_ptr<std::optional<Result<void>>>;

void start_controller(const std::shared_ptr<EnvironmentSlot>& slot, HWND parent,
                      std::shared_ptr<WebViewWin* const> view, EngineOutcome outcome) {
    if (*view == nullptr) return;
    if (slot->failure) {
        (*view)->fail_start(*slot->failure);
        *outcome = fail(*slot->failure);
        return;
    }
    ComRef<ICoreWebView2Environment> environment = slot->environment;
    auto completed = make_com_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [environment, view, outcome](HRESULT status, ICoreWebView2Controller* made) -> HRESULT {
            ComRef<ICoreWebView2Controller> controller = ComRef<ICoreWebView2Controller>::retain(made);
            if (*view == nullptr) {
                if (controller) (void)controller->Close();  // the window went first
                return S_OK;
            }
            if (FAILED(status) || !controller) {
                const Error error = webview2_error("CreateCoreWebView2Controller", FAILED(status) ? status : E_POINTER);
                (*view)->fail_start(error);
                *outcome = fail(error);
                return S_OK;
            }
            *outcome = (*view)->attach(environment, std::move(controller));
            return S_OK;
        });
    if (const HRESULT status = environment->CreateCoreWebView2Controller(parent, completed.get()); FAILED(status)) {
        const Error error = webview2_error("CreateCoreWebView2Controller", status);
        (*view)->fail_start(error);
        *outcome = fail(error);
    }
}

// WebView2 hands its environment and controllers over through this thread's messages. A window's web
// view must exist when the window is made, since what the client does with it next (its set-up, the
// first navigation) must reach the engine or fail there, so its start is waited for here, dispatching
// the thread's messages meanwhile as a modal loop does. The loop's own tasks and timers are held
// meanwhile: they would meet a desktop whose new window is not registered yet (a hand-over looking for
// it, a task making a second one, the hidden pages' timers between their plan and the window). A
// runtime that never answers ends the wait after a bound rather than leaving a start-up without
// windows that holds every later launch back.
Result<void> wait_for_engine(EventLoopWin& loop, const EngineOutcome& outcome) {
    const EventLoopWin::Hold own_work_waits(loop);
    const auto deadline = std::chrono::steady_clock::now() + kEngineStartBound;
    while (!outcome->has_value()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return fail("WebView2 did not start within " + std::to_string(kEngineStartBound.count()) + " s");
        }
        const DWORD woke = MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
        if (woke == WAIT_FAILED) {
            return fail(last_win_error("MsgWaitForMultipleObjectsEx").prefixed("waiting for WebView2"));
        }
        MSG message;
        while (!outcome->has_value() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that runs the thread
                return fail(ErrorKind::unreachable, "the event loop ended while WebView2 was starting");
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return **outcome;
}

}  // namespace

Result<HostedWebViewFactory> make_webview2_factory(const std::filesystem::path& user_data_folder, EventLoopWin* loop,
                                                   LogSink log) {
    // WebView2 takes an empty folder as leave to write beside the program.
    if (!user_data_folder.is_absolute()) return fail("the web view's profile folder is not a full path");
    auto loader = WRENHOLM_TRY_TAKE(load_loader());
    WRENHOLM_TRY(require_runtime(loader));
    if (loop == nullptr) return fail("WebView2 needs the event loop of its thread");

    auto slot = std::make_shared<EnvironmentSlot>();
    auto completed = make_com_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [slot](HRESULT status, ICoreWebView2Environment* made) -> HRESULT {
            if (FAILED(status) || made == nullptr) {
                slot->failure = webview2_error("CreateCoreWebView2EnvironmentWithOptions", FAILED(status) ? status : E_POINTER);
            } else {
                slot->environment = ComRef<ICoreWebView2Environment>::retain(made);
            }
            slot->settle();
            return S_OK;
        });
    const HRESULT status = loader.create(nullptr, user_data_folder.c_str(), nullptr, completed.get());
    if (FAILED(status)) return fail(webview2_error("CreateCoreWebView2EnvironmentWithOptions", status));

    PostToLoop post = [loop](std::function<void()> task) { loop->post(std::move(task)); };
    return HostedWebViewFactory([slot, loop, post = std::move(post), log = std::move(log)](
                                    const HostedWebViewStart& start) -> Result<std::unique_ptr<HostedWebView>> {
        auto view = std::make_unique<WebViewWin>(start, post, log);
        const auto handle = view->handle();
        const HWND parent = start.parent;
        auto outcome = std::make_shared<std::optional<Result<void>>>();
        if (slot->settled()) {
            start_controller(slot, parent, handle, outcome);
        } else {
            slot->waiting.push_back([slot, parent, handle, outcome] { start_controller(slot, parent, handle, outcome); });
        }
        if (auto ready = wait_for_engine(*loop, outcome); !ready) {
            return fail(ready.error().prefixed("the web view of window " + start.spec.label + " could not start"));
        }
        return std::unique_ptr<HostedWebView>(std::move(view));
    });
}

}  // namespace wrenholm
