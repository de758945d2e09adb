#include "platform/win/win_error.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace wrenholm::test {
namespace {

// The system's own text for a code, as FormatMessageW hands it out, line break and all.
std::wstring raw_system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const LocalMemory<wchar_t> owned(buffer);
    return length > 0 ? std::wstring(buffer, length) : std::wstring();
}

// The system's sentence is shown whole, its full stop too; only the line break that ends it for a box
// of its own goes.
TEST(WinError, TheSystemsMessageStandsWhole) {
    for (const DWORD code : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL}) {
        std::wstring whole = raw_system_text(code);
        SCOPED_TRACE(code);
        ASSERT_FALSE(whole.empty());
        while (!whole.empty() && (whole.back() == L'\r' || whole.back() == L'\n' || whole.back() == L' ')) {
            whole.pop_back();
        }
        ASSERT_EQ(whole.back(), L'.');
        EXPECT_EQ(system_message_text(code), whole);
        const Error error = win_error(code);
        EXPECT_EQ(error.message, utf8_from_wide(whole) + " (os error " + std::to_string(code) + ")");
        EXPECT_EQ(error.os_code, static_cast<int>(code));
    }
}

// Some calls fail without setting a code (CreateWindowExW among them); the text then names the call
// rather than showing the system's text for success.
TEST(WinError, AFailureWithoutACodeNamesTheCall) {
    SetLastError(ERROR_SUCCESS);
    const Error error = last_win_error("CreateWindowExW");
    EXPECT_EQ(error.message, "CreateWindowExW failed without an error code");
    EXPECT_FALSE(error.os_code);
    EXPECT_EQ(win_error("FindNextFileW", ERROR_SUCCESS).message, "FindNextFileW failed without an error code");

    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(last_win_error("CreateFileW"), win_error(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace wrenholm::test
