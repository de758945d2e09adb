/*
 * Reads this process's command line and working directory from Windows's wide-string calls and
 * returns them as UTF-8.
 */
#include "platform/win/process_arguments_win.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace wrenholm {

std::vector<std::string> process_arguments_win() {
    int count = 0;
    const LocalMemory<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> args;
    // A command line that cannot be split gives an empty list, not an error.
    if (!argv) return args;
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(argv.get()[i]));
    return args;
}

std::string current_directory_win() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
        if (length == 0) return {};
        if (length < dir.size()) {
            dir.resize(length);
            return utf8_from_wide(dir);
        }
        // A buffer that is too small makes the call return the size it needs, including the null,
        // so the next pass fits.
        dir.resize(length);
    }
}

}  // namespace wrenholm
