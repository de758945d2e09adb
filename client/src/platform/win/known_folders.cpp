#include "platform/win/known_folders.h"

#include <string>

#include "platform/win/unique_handle.h"
#include "platform/win/win_error.h"

namespace wrenholm {

Result<std::filesystem::path> known_folder_path(REFKNOWNFOLDERID id) {
    wchar_t* raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    // The shell allocates the text even on some failures; it is ours to free either way.
    const CoTaskMemory<wchar_t> owned(raw);
    std::filesystem::path path = SUCCEEDED(result) && raw != nullptr ? std::filesystem::path(raw) : std::filesystem::path();
    if (FAILED(result)) return fail(win_error(static_cast<std::uint32_t>(result)).prefixed("known folder"));
    if (path.empty()) return fail("the shell named no folder for a known folder");
    return path;
}

std::filesystem::path temp_folder_path() {
    std::wstring path(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
        if (length == 0) return std::filesystem::path(L"C:\\Windows\\Temp");
        if (length < path.size()) {
            path.resize(length);
            // The system's text ends in a separator; the folder itself is named without one.
            const std::filesystem::path folder(path);
            return folder.has_filename() ? folder : folder.parent_path();
        }
        path.resize(length + 1);
    }
}

Result<std::filesystem::path> module_file_path() {
    // Long paths go past MAX_PATH; the system truncates silently and says so only by filling the buffer.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return fail(last_win_error("GetModuleFileNameW").prefixed("the program's own path"));
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        if (path.size() >= 65536) return fail("the program's own path is longer than Windows allows");
        path.resize(path.size() * 2);
    }
}

}  // namespace wrenholm
