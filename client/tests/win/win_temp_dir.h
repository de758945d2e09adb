/*
 * Gives a test a newly created folder under the user's temporary folder, and removes the folder
 * with everything in it when the object is destroyed. Copying is deleted, so only one object
 * removes a given folder.
 */
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace wrenholm::test {

// A fresh folder of a test's own under the user's temporary folder, removed with its contents.
class WinTempDir {
public:
    WinTempDir() {
        std::wstring base(MAX_PATH + 1, L'\0');
        base.resize(GetTempPathW(static_cast<DWORD>(base.size()), base.data()));
        // The process id and tick count can repeat, so the attempt number changes the name on each
        // retry. The loop ends only once CreateDirectoryW makes a folder.
        for (unsigned attempt = 0;; ++attempt) {
            path_ = std::filesystem::path(base) /
                    (L"wrenholm-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()) +
                     L"-" + std::to_wstring(attempt));
            if (CreateDirectoryW(path_.c_str(), nullptr)) break;
        }
    }
    ~WinTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    WinTempDir(const WinTempDir&) = delete;
    WinTempDir& operator=(const WinTempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace wrenholm::test
