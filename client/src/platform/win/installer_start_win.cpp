#include "platform/win/installer_start_win.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win/command_line.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers do not name.
constexpr DWORD kElevationRequired = 740;

Result<void> start_elevated(const std::wstring& program, const std::wstring& parameters,
                            const std::wstring& folder) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The caller reports a failure (a refused consent among them) its own way.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    // The shell may hand the start to extensions of its own, which want COM on the calling thread (a
    // worker's, here). The call's error is read before COM is left.
    const ComApartment com = enter_com_apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (!ShellExecuteExW(&info)) return fail(last_win_error("ShellExecuteExW"));
    UniqueHandle process(info.hProcess);
    return {};
}

}  // namespace

Result<void> start_installer_win(const ProcessCommand& command, const std::filesystem::path& working_dir) {
    const std::wstring program = wide_from_utf8(command.program);
    if (!std::filesystem::path(program).is_absolute()) return fail("not an absolute program path: " + command.program);
    std::vector<std::wstring> arguments;
    for (const std::string& argument : command.arguments) arguments.push_back(wide_from_utf8(argument));
    std::vector<std::wstring> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::wstring line = command_line(all);
    const std::wstring folder = working_dir.wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.c_str(), &startup, &info)) {
        UniqueHandle process(info.hProcess);
        UniqueHandle thread(info.hThread);
        return {};
    }
    const DWORD code = GetLastError();
    if (code != kElevationRequired) {
        return fail(win_error("CreateProcessW", code).prefixed("cannot start " + command.program));
    }
    auto elevated = start_elevated(program, command_line(arguments), folder);
    if (!elevated) return fail(elevated.error().prefixed("cannot start " + command.program));
    return {};
}

}  // namespace wrenholm
