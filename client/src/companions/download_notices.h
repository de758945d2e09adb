#pragma once

// What the user sees of a download in the main page: a dark pill with a spinner while it runs, then a
// green or red toast at the bottom of the page, and on success the file shown in the file manager.
// Each notice is one fixed script function called with one JSON object of its data, so that nothing
// in a file name can change what the script does.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wrenholm {

class App;
class WebView;

inline constexpr std::string_view kDownloadBoxId = "__kwtDlBox__";
inline constexpr std::string_view kDownloadPillIdPrefix = "__kwtDl__";
inline constexpr std::string_view kDownloadFailedText = "下载失败，请重试";
inline constexpr std::string_view kDownloadSavedPrefix = "已保存到下载目录：";
inline constexpr std::string_view kSuccessToastColour = "#16a34a";
inline constexpr std::string_view kFailureToastColour = "#dc2626";
inline constexpr std::chrono::milliseconds kSuccessToastTime{5000};
inline constexpr std::chrono::milliseconds kFailureToastTime{4000};

// The script that shows the pill of a download with this display name (one pill per name).
[[nodiscard]] std::string download_spinner_script(std::string_view display_name);
// The script that removes that pill and shows the result toast.
[[nodiscard]] std::string download_result_script(std::string_view display_name, bool success,
                                                 std::string_view message);
// "已保存到下载目录：" and the saved name, or "下载失败，请重试".
[[nodiscard]] std::string download_result_message(std::string_view url, const std::optional<std::filesystem::path>& saved,
                                                  bool success);

// Shows the pill of the download of `url` in the page. Loop thread.
void show_download_spinner(WebView& view, std::string_view url);

// Receives whether the file manager was reached for the saved file, on the loop thread.
using RevealDone = std::function<void(bool folder_opened)>;

// Shows the toast of a finished download in the page (when a view is given) and, on success, shows
// the saved file in the file manager, or opens the download folder when no path is known; the file
// itself is never opened. The file manager is reached on a worker, since asking it may wait on the
// session bus; `done` gets false at once for a failed download. Loop thread.
void report_download_finished(App& app, WebView* view, std::string_view url,
                              const std::optional<std::filesystem::path>& saved, bool success, RevealDone done);

}  // namespace wrenholm
