#include "standin_session.h"

#include <objbase.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace wrenholm::standin {
namespace {

// Private message numbers for the window procedure: the first runs a posted closure, the second
// runs a copied test command; both carry a heap pointer in LPARAM.
constexpr UINT kRunLater = WM_APP + 40;
constexpr UINT kRunCommand = WM_APP + 41;

// Yields an empty path when the variable is unset (length 0) or longer than the 32768-character
// buffer (the returned length is then the size needed), so the session records nothing and reads
// no faults.
std::filesystem::path folder_from_environment() {
    std::wstring value(32768, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(L"WRENHOLM_WEBVIEW2_STANDIN", value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size()) return {};
    value.resize(length);
    return std::filesystem::path(value);
}

}  // namespace

// Converts a NUL-terminated wide string to UTF-8. Passing -1 makes the count include the
// terminator, so 1 means an empty string and 0 a failed conversion; both give an empty result.
std::string narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    // Drops the terminator that the conversion wrote, e.g. L"ab" gives length 3 and leaves "ab".
    out.resize(static_cast<std::size_t>(length) - 1);
    return out;
}

// Takes an explicit length instead of a terminator, so the result has no trailing NUL to trim.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// Keeps each record line to one physical line: CR, LF and backslash get two-character escapes, and
// other control bytes and DEL become \xNN, e.g. a tab becomes "\x09".
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7f) {
            // Four characters plus the terminator, which is exactly what "\x%02x" yields for one
            // byte.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string status_text(HRESULT status) {
    // "0x" plus eight hex digits plus the terminator is 11 characters; the cast to unsigned makes
    // a failure code print without a sign, e.g. 0x80070005.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// Copies the terminator too; the buffer is allocated with CoTaskMemAlloc, so whoever receives it
// frees it with CoTaskMemFree.
LPWSTR task_text(std::string_view text) {
    const std::wstring value = wide(text);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
    std::copy(value.c_str(), value.c_str() + value.size() + 1, copy);
    return copy;
}

Session& Session::get() {
    // Never destroyed: COM objects handed to the program may outlive every static of this DLL.
    static Session* session = new Session();
    return *session;
}

// With no folder, the constructor still creates the window but opens no record and loads no
// faults.
Session::Session() : folder_(folder_from_environment()) {
    if (!folder_.empty()) {
        // OPEN_ALWAYS creates the record if it is missing, FILE_APPEND_DATA makes every write land
        // at the end, and the share flags let the test read it while it is open.
        record_ = CreateFileW((folder_ / L"record.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::ifstream faults(folder_ / L"faults.txt");
        std::string line;
        while (std::getline(faults, line)) {
            std::istringstream words(line);
            std::string subject;
            std::string method;
            std::string status;
            // Lines with fewer than three words are skipped, which covers blank lines.
            if (!(words >> subject >> method >> status)) continue;
            // A held completion is stored with an empty function until its completion arrives; any
            // other status is read as hexadecimal, e.g. "80004005" becomes the HRESULT 0x80004005.
            if (status == "held" && method == "completion") {
                held_.emplace(subject, nullptr);
            } else {
                add_fault(subject, method, static_cast<HRESULT>(std::stoul(status, nullptr, 16)));
            }
        }
    }
    const HINSTANCE module = GetModuleHandleW(L"WebView2Loader.dll");
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Session::window_procedure;
    // Registers the class under the loader module's handle and creates the window with the same
    // handle.
    window_class.hInstance = module;
    window_class.lpszClassName = kStandInWindowClass;
    RegisterClassExW(&window_class);
    // The process id in decimal becomes the title, so a test can tell this process's window from
    // others of the same class.
    const std::wstring title = std::to_wstring(GetCurrentProcessId());
    window_ = CreateWindowExW(0, kStandInWindowClass, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                              nullptr);
    // The static procedure reads this pointer back to reach the session; messages handled before
    // this line find null.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// "Navigate#2" gives nth 2 and key "<subject> Navigate"; without '#', substr(0, npos) keeps the
// whole method and nth stays 0. The multimap keeps several faults per key.
void Session::add_fault(const std::string& subject, const std::string& method, HRESULT status) {
    const auto mark = method.find('#');
    const int nth = mark == std::string::npos ? 0 : std::stoi(method.substr(mark + 1));
    faults_.emplace(subject + " " + method.substr(0, mark), Fault{status, nth});
}

std::optional<HRESULT> Session::call(const std::string& subject, std::string_view method, std::string_view detail) {
    const std::string key = subject + " " + std::string(method);
    // The counter rises before matching, so the first call is count 1. With a fault "#2" on this
    // key, call 1 passes and call 2 returns the status; any later calls pass again.
    const int count = ++counts_[key];
    std::optional<HRESULT> failed;
    const auto [first, last] = faults_.equal_range(key);
    // The first matching fault in insertion order wins.
    for (auto fault = first; fault != last && !failed; ++fault) {
        if (fault->second.nth == 0 || fault->second.nth == count) failed = fault->second.status;
    }
    std::string line = key;
    if (!detail.empty()) line += " " + escaped(detail);
    if (failed) line += " -> " + status_text(*failed);
    write_line(line);
    return failed;
}

void Session::note(const std::string& subject, std::string_view what) { write_line(subject + " " + escaped(what)); }

void Session::write_line(const std::string& line) {
    // Without a record file every line is dropped silently.
    if (record_ == INVALID_HANDLE_VALUE) return;
    const std::string whole = line + "\n";
    DWORD written = 0;
    // One WriteFile per line on an append handle keeps each line whole at the end of the file.
    WriteFile(record_, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
}

void Session::write_body(const std::string& name, const std::string& bytes) {
    if (folder_.empty()) return;
    // Binary mode writes the bytes unchanged, with no newline translation.
    std::ofstream(folder_ / wide(name + ".body"), std::ios::binary) << bytes;
}

void Session::later(std::function<void()> run) {
    // The closure moves to the heap and its pointer rides in LPARAM; the window procedure takes
    // ownership and deletes it after running it, on the thread that owns the window.
    PostMessageW(window_, kRunLater, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(run))));
}

void Session::complete_later(const std::string& subject, std::function<void()> run) {
    const auto found = held_.find(subject);
    // Subjects not listed as held go straight to the queue.
    if (found == held_.end()) return later(std::move(run));
    note(subject, "completion held");
    // Stores the completion in the held slot, replacing the empty placeholder.
    found->second = std::move(run);
}

void Session::release(const std::string& subject) {
    const auto found = held_.find(subject);
    // "Nothing held" covers two cases: a subject never held, and a held one whose completion has
    // not yet arrived (empty function).
    if (found == held_.end() || !found->second) return note(subject, "nothing held");
    later(std::move(found->second));
    // Erasing the entry means a second release records "nothing held", and later completions of
    // this subject are no longer held back.
    held_.erase(found);
}

LRESULT CALLBACK Session::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Session*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case kRunLater: {
        // The unique_ptr frees the closure once it returns.
        std::unique_ptr<std::function<void()>> run(reinterpret_cast<std::function<void()>*>(lparam));
        (*run)();
        return 0;
    }
    case WM_COPYDATA: {
        // The sender waits for this answer: the command runs after it, as an event the runtime raises.
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // The sender's buffer is valid only during its SendMessage, so the bytes are copied before
        // replying.
        auto* text = new std::string(static_cast<const char*>(data->lpData), data->cbData);
        PostMessageW(window, kRunCommand, 0, reinterpret_cast<LPARAM>(text));
        return TRUE;
    }
    case kRunCommand: {
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lparam));
        // Commands that arrive before a handler is set are dropped, though their text is still
        // freed.
        if (self != nullptr && self->on_command_) self->on_command_(*text);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace wrenholm::standin
