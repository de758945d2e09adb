#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/system.h"

namespace wrenholm {

inline constexpr std::wstring_view kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view kStartupApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The command text of a Run value: the program in quotes, then each argument after a space, quoted
// only where the C runtime's splitting needs it. Fails for a program that no quoting can carry.
Result<std::wstring> run_value_text(const AutostartLaunch& launch);
// What a Run value's text starts: split as the C runtime splits a command line. A text that does not
// split (empty, say) is all program: the value still counts as present.
[[nodiscard]] AutostartLaunch launch_from_run_value(std::wstring_view text);

// The autostart entry of one value name under the current user's Run key, and the mark that Windows'
// start-up manager keeps beside it under StartupApproved\Run (binary data, first byte 3: the user
// turned the entry off). The client only ever deletes that mark. Keys are opened for each operation
// and closed at its end: nothing is held between calls.
class AutostartStoreWin final : public AutostartStore {
public:
    explicit AutostartStoreWin(std::string value_name);

    // An error only when the Run key cannot be opened; a value that is not text is no entry.
    Result<std::optional<AutostartEntry>> read() override;
    Result<void> write(const AutostartLaunch& launch) override;
    // A value that is already gone is no error.
    Result<void> remove() override;
    // No approval key, or no mark in it, is no error.
    Result<void> clear_disabled_mark() override;

private:
    [[nodiscard]] bool disabled_by_user() const;

    std::wstring value_name_;
};

}  // namespace wrenholm
