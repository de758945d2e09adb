#pragma once

// The confirmation of a downloaded online installer. The online front end downloads the maker's
// installer as a blob URL of one of the maker's hosts, then calls `confirm_installer_download` with
// the URL, the size and the SHA-256 it expects. The client looks, every 150 ms for up to 60 s, until
// the saved file is complete and unaltered, makes sure the end of the download is reported to the
// user exactly once, and answers {"bytes", "folderOpened"}.
//
// The waiting is timers on the loop and the reading is a task on the worker pool, so neither the
// loop nor a worker ever sleeps. Calls run side by side, each with its own 60 s, so a right call is
// never held up by a wrong one for the same URL. A file whose size and modification time have not changed since its bytes last failed to verify is
// not read again; one that could not be read is read again.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"

namespace wrenholm {

class App;
struct Invocation;

inline constexpr std::string_view kInstallerNamePrefix = "Quorvane-Online-";
inline constexpr std::string_view kInstallerNameEnd = ".exe";
inline constexpr std::uint64_t kInstallerMinSize = 2;
inline constexpr std::uint64_t kInstallerMaxSize = 209'715'200;
inline constexpr std::chrono::seconds kConfirmationDeadline{60};
inline constexpr std::chrono::milliseconds kConfirmationPause{150};

inline constexpr std::string_view kInstallerUrlInvalid = "下载地址无效";
inline constexpr std::string_view kInstallerArgumentsInvalid = "安装包确认参数无效";
inline constexpr std::string_view kInstallerNotSaved = "安装包尚未保存完成，请检查系统下载目录后重试";
inline constexpr std::string_view kDownloadStateUnavailable = "下载状态不可用";
inline constexpr std::string_view kInstallerSaveFailed = "安装包保存失败，请重试";
inline constexpr std::string_view kDownloadStateGone = "下载状态已失效";
inline constexpr std::string_view kConfirmationFailed = "保存确认失败";

// The name begins with "Quorvane-Online-" and ends with ".exe", byte for byte.
[[nodiscard]] bool is_installer_file_name(std::string_view name);

// A blob URL of https on one of the maker's two hosts (port 443 or none, no user name or password)
// whose name is an installer's name.
[[nodiscard]] bool is_tracked_installer_download(const Url& url);

// The arguments of one confirmation, checked.
struct InstallerCheck {
    Url url;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hexadecimal
};
// "下载地址无效" when the URL does not parse; "安装包确认参数无效" when the caller is not "main", the
// URL is no tracked installer download, the size lies outside 2..209,715,200 or the digest is not
// 64 hexadecimal digits.
[[nodiscard]] Result<InstallerCheck> check_installer_arguments(std::string_view window_label, std::string_view url,
                                                               std::uint64_t size, std::string_view sha256);

// {"bytes": ..., "folderOpened": ...}
[[nodiscard]] Json serialize_installer_result(std::uint64_t bytes, bool folder_opened);

// The command body: takes "url", "size" and "sha256", checks them and answers when the confirmation
// ends. Runs on the loop thread and returns at once.
void confirm_installer_download(App& app, Invocation& call);

}  // namespace wrenholm
