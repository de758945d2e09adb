#include "platform/win/autostart_store_win.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/win/command_line.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

// The approval value's first byte when the user turned the entry off in the start-up manager.
constexpr BYTE kDisabledByUser = 3;

// The current user's key at `path`, opened for `access`.
Result<UniqueRegistryKey> open_user_key(std::wstring_view path, REGSAM access) {
    const std::wstring terminated(path);
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, terminated.c_str(), 0, access, &key);
    if (status != ERROR_SUCCESS) return fail(win_error(static_cast<std::uint32_t>(status)));
    return UniqueRegistryKey(key);
}

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The value's type and bytes; nothing when it is missing or cannot be read.
std::optional<RawValue> read_raw_value(HKEY key, const std::wstring& name) {
    RawValue value;
    DWORD size = 0;
    for (;;) {
        value.data.resize(size);
        DWORD got = size;
        const LSTATUS status =
            RegQueryValueExW(key, name.c_str(), nullptr, &value.type, size == 0 ? nullptr : value.data.data(), &got);
        if (status == ERROR_SUCCESS && got <= size) {
            value.data.resize(got);
            return value;
        }
        // Another program may grow the value between the two calls: ask again with the new size.
        if (status != ERROR_MORE_DATA && status != ERROR_SUCCESS) return std::nullopt;
        size = got;
    }
}

// The text of a string-typed value, up to its first NUL.
std::wstring text_of(const RawValue& value) {
    std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), value.data.data(), text.size() * sizeof(wchar_t));
    if (const auto end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
    return text;
}

bool is_text_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

Result<std::wstring> run_value_text(const AutostartLaunch& launch) {
    const std::wstring program = wide_from_utf8(launch.program);
    // A quote ends the quoted program early; Windows allows none in a path anyway.
    if (program.empty() || program.find_first_of(L"\"\0", 0, 2) != std::wstring::npos) {
        return fail("cannot start this program at sign-in: " + launch.program);
    }
    std::wstring text = L"\"" + program + L"\"";
    for (const std::string& argument : launch.arguments) {
        text += L' ';
        text += quote_argument(wide_from_utf8(argument));
    }
    return text;
}

AutostartLaunch launch_from_run_value(std::wstring_view text) {
    AutostartLaunch launch;
    const std::wstring terminated(text);
    int count = 0;
    // An empty text would give this process's own path: it splits into nothing here.
    const LocalMemory<wchar_t*> argv(terminated.empty() ? nullptr : CommandLineToArgvW(terminated.c_str(), &count));
    if (!argv || count == 0) {
        launch.program = utf8_from_wide(text);
        return launch;
    }
    launch.program = utf8_from_wide(argv.get()[0]);
    for (int i = 1; i < count; ++i) launch.arguments.push_back(utf8_from_wide(argv.get()[i]));
    return launch;
}

AutostartStoreWin::AutostartStoreWin(std::string value_name) : value_name_(wide_from_utf8(value_name)) {}

Result<std::optional<AutostartEntry>> AutostartStoreWin::read() {
    const auto run = WRENHOLM_TRY_TAKE(open_user_key(kRunKey, KEY_READ));
    const std::optional<RawValue> value = read_raw_value(run.get(), value_name_);
    if (!value || !is_text_type(value->type)) return std::optional<AutostartEntry>();
    AutostartEntry entry;
    entry.launch = launch_from_run_value(text_of(*value));
    entry.disabled_by_user = disabled_by_user();
    return std::optional<AutostartEntry>(std::move(entry));
}

bool AutostartStoreWin::disabled_by_user() const {
    const auto approved = open_user_key(kStartupApprovedKey, KEY_READ);
    if (!approved) return false;
    const std::optional<RawValue> mark = read_raw_value(approved->get(), value_name_);
    return mark && !mark->data.empty() && mark->data.front() == kDisabledByUser;
}

Result<void> AutostartStoreWin::write(const AutostartLaunch& launch) {
    const auto run = WRENHOLM_TRY_TAKE(open_user_key(kRunKey, KEY_SET_VALUE));
    auto text = WRENHOLM_TRY_TAKE(run_value_text(launch));
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(run.get(), value_name_.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (status != ERROR_SUCCESS) return fail(win_error(static_cast<std::uint32_t>(status)));
    return {};
}

Result<void> AutostartStoreWin::remove() {
    const auto run = WRENHOLM_TRY_TAKE(open_user_key(kRunKey, KEY_SET_VALUE));
    const LSTATUS status = RegDeleteValueW(run.get(), value_name_.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return fail(win_error(static_cast<std::uint32_t>(status)));
    }
    return {};
}

Result<void> AutostartStoreWin::clear_disabled_mark() {
    // The start-up manager makes this key only once the user has used it.
    const auto approved = open_user_key(kStartupApprovedKey, KEY_SET_VALUE);
    if (!approved) return {};
    const LSTATUS status = RegDeleteValueW(approved->get(), value_name_.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return fail(win_error(static_cast<std::uint32_t>(status)));
    }
    return {};
}

}  // namespace wrenholm
