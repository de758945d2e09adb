#include "platform/win/webview2_environment.h"

#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/win/com_handler.h"
#include "platform/win/unique_handle.h"
#include "platform/win/webview2_error.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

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
        if (length == 0) return fail(last_win_error().prefixed("the program's path is unknown"));
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    const std::filesystem::path dll = std::filesystem::path(program).parent_path() / L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return fail(last_win_error().prefixed("WebView2Loader.dll could not be loaded"));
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

void start_controller(const std::shared_ptr<EnvironmentSlot>& slot, HWND parent,
                      std::shared_ptr<WebViewWin* const> view) {
    if (*view == nullptr) return;
    if (slot->failure) {
        (*view)->fail_start(*slot->failure);
        return;
    }
    ComRef<ICoreWebView2Environment> environment = slot->environment;
    auto completed = make_com_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [environment, view](HRESULT status, ICoreWebView2Controller* made) -> HRESULT {
            ComRef<ICoreWebView2Controller> controller = ComRef<ICoreWebView2Controller>::retain(made);
            if (*view == nullptr) {
                if (controller) (void)controller->Close();  // the window went first
                return S_OK;
            }
            if (FAILED(status) || !controller) {
                (*view)->fail_start(webview2_error("CreateCoreWebView2Controller", FAILED(status) ? status : E_POINTER));
                return S_OK;
            }
            (void)(*view)->attach(environment, std::move(controller));
            return S_OK;
        });
    if (const HRESULT status = environment->CreateCoreWebView2Controller(parent, completed.get()); FAILED(status)) {
        (*view)->fail_start(webview2_error("CreateCoreWebView2Controller", status));
    }
}

}  // namespace

Result<HostedWebViewFactory> make_webview2_factory(const std::filesystem::path& user_data_folder, PostToLoop post,
                                                   LogSink log) {
    // WebView2 takes an empty folder as leave to write beside the program.
    if (!user_data_folder.is_absolute()) return fail("the web view's profile folder is not a full path");
    auto loader = WRENHOLM_TRY_TAKE(load_loader());
    WRENHOLM_TRY(require_runtime(loader));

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

    return HostedWebViewFactory([slot, post = std::move(post), log = std::move(log)](const HostedWebViewStart& start)
                                    -> Result<std::unique_ptr<HostedWebView>> {
        auto view = std::make_unique<WebViewWin>(start, post, log);
        const auto handle = view->handle();
        const HWND parent = start.parent;
        if (slot->settled()) {
            start_controller(slot, parent, handle);
        } else {
            slot->waiting.push_back([slot, parent, handle] { start_controller(slot, parent, handle); });
        }
        return std::unique_ptr<HostedWebView>(std::move(view));
    });
}

}  // namespace wrenholm
