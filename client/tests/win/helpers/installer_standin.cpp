// A stand-in for an installer (or for msiexec.exe) in the install suites: it records how it was
// started, in UTF-8, to "<its own path>.record": its working directory on the first line, then each
// argument after the program path, one a line. The record is written under another name and then
// renamed, so that a test never reads half of it.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win/process_arguments_win.h"
#include "platform/win/wide_text.h"

int main() {
    using namespace wrenholm;
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::vector<std::string> args = process_arguments_win();
    std::string record = current_directory_win() + "\n";
    for (std::size_t i = 1; i < args.size(); ++i) record += args[i] + "\n";

    const std::wstring partial = self + L".record-partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    if (!wrote || written != record.size()) return 2;
    return MoveFileExW(partial.c_str(), (self + L".record").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
}
