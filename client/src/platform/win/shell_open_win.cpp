/*
 * Hands URLs and paths to the Windows shell. A URL goes to ShellExecuteW after a scheme check; a
 * file or folder is shown by starting explorer.exe from the Windows folder, detached, with one
 * quoted argument. explorer_folder_argument is the check-and-quote step shared by both Explorer
 * paths, and windows_folder supplies the program's location, so Explorer is not looked up by name.
 */
#include "platform/win/shell_open_win.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/path_text.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// MAX_PATH usually suffices; when it does not, the call returns the size it needs with the null,
// and the second call, sized to that, must return one less.
Result<std::filesystem::path> windows_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return fail(last_win_error("GetSystemWindowsDirectoryW").prefixed("the Windows folder"));
    if (length >= folder.size()) {
        folder.resize(length);
        if (GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size())) != length - 1) {
            return fail("the Windows folder could not be read");
        }
        folder.resize(length - 1);
    } else {
        folder.resize(length);
    }
    return std::filesystem::path(folder);
}

}  // namespace

Result<std::wstring> explorer_folder_argument(const std::filesystem::path& folder) {
    std::wstring path = folder.wstring();
    for (wchar_t& c : path) {
        // Fails at the first quote or control character; forward slashes become backslashes, so
        // C:/a b/x becomes "C:\a b\x" with its quotes.
        if (c == L'"' || c < 0x20) return fail("Explorer cannot be shown this path: " + utf8_from_path(folder));
        // Explorer finds nothing behind a forward slash.
        if (c == L'/') c = L'\\';
    }
    return L"\"" + path + L"\"";
}

Result<std::wstring> explorer_select_argument(const std::filesystem::path& file) {
    auto quoted = WRENHOLM_TRY_TAKE(explorer_folder_argument(file));
    return L"/select," + quoted;
}

bool has_url_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    // The first character must be a letter and the colon must sit at index 2 or later: "C:\x"
    // (colon at 1) is a drive, while "mailto:x" (colon at 6) passes.
    if (colon == std::string_view::npos || colon < 2 || !is_ascii_letter(text.front())) return false;
    // Between the first character and the colon only letters, digits, plus, minus and dot may
    // appear, so a slash or space before the colon means it is no URL.
    for (const char c : text.substr(1, colon - 1)) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

Result<void> open_url_win(const std::string& url) {
    if (!has_url_scheme(url)) return fail("not a URL: " + url);
    const std::wstring wide = wide_from_utf8(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // The shell's own answer is a number: above 32 it started something, else the number says why.
    if (result <= 32) {
        // The number is both the error's text and its code: a result of 2 gives an error whose
        // text is "2".
        const int code = static_cast<int>(result);
        return fail(Error(std::to_string(code), code));
    }
    return {};
}

Result<void> start_detached(const std::filesystem::path& program, std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handles are inherited, and command_line is taken by value because CreateProcessW may
    // write into its buffer.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return fail(last_win_error("CreateProcessW").prefixed("cannot start " + utf8_from_path(program)));
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    return {};
}

Result<void> reveal_in_explorer(const std::filesystem::path& file) {
    auto argument = WRENHOLM_TRY_TAKE(explorer_select_argument(file));
    auto folder = WRENHOLM_TRY_TAKE(windows_folder());
    // The program name leads the command line as argument 0, so Explorer reads the quoted path as
    // its first argument.
    return start_detached(folder / L"explorer.exe", L"explorer.exe " + argument);
}

std::filesystem::path profile_downloads_folder() {
    std::wstring profile(MAX_PATH, L'\0');
    for (;;) {
        // A buffer that is too small makes the call return the size it needs, so the string grows
        // and the read repeats; an unset variable gives ".".
        const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile.data(), static_cast<DWORD>(profile.size()));
        if (length == 0) return std::filesystem::path(L".");
        if (length < profile.size()) {
            profile.resize(length);
            return std::filesystem::path(profile) / L"Downloads";
        }
        profile.resize(length);
    }
}

Result<void> open_in_explorer(const std::filesystem::path& folder) {
    auto argument = WRENHOLM_TRY_TAKE(explorer_folder_argument(folder));
    auto windows = WRENHOLM_TRY_TAKE(windows_folder());
    return start_detached(windows / L"explorer.exe", L"explorer.exe " + argument);
}

}  // namespace wrenholm
