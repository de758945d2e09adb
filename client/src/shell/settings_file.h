#pragma once

// The small settings files of the application data folder ("mini_pos.json", "widget_image.txt",
// "client-line.txt"): read whole, replaced whole.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

// Nothing the client stores in a settings file comes near this; a larger file is treated as damaged.
inline constexpr std::size_t kSettingsFileLimit = 4 * 1024 * 1024;

// The file's bytes, or nothing when it is missing, unreadable, not a regular file or over the limit.
[[nodiscard]] std::optional<std::string> read_settings_file(App& app, const std::filesystem::path& path,
                                                            std::size_t limit = kSettingsFileLimit);

// Creates the folder when needed and replaces the file so that a crash leaves the old or the new bytes.
[[nodiscard]] Result<void> write_settings_file(App& app, const std::filesystem::path& path, std::string_view bytes);

}  // namespace wrenholm
