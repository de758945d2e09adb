#pragma once

// The small settings files of the application data folder (kSettingsFiles): read whole, replaced whole.
//
// A replacement is made durable (written to a temporary file, synced, renamed over the file, folder
// synced) on the "settings" executor, one write at a time, so that no sync stalls the windows. Writes
// of one file happen in the order they were asked for; a write that has not started yet is replaced by
// a later write of the same file (its completion then reports the later write's outcome). Until a
// write has ended, reading the file gives the bytes last asked to be written.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

// The settings files, each in the application data folder: the widget's place, its picture, the access line.
inline constexpr std::string_view kWidgetPositionFile = "mini_pos.json";
inline constexpr std::string_view kWidgetImageFile = "widget_image.txt";
inline constexpr std::string_view kClientLineFile = "client-line.txt";
inline constexpr std::array<std::string_view, 3> kSettingsFiles{kWidgetPositionFile, kWidgetImageFile, kClientLineFile};

// Nothing the client stores in a settings file comes near this; a larger file is treated as damaged.
inline constexpr std::size_t kSettingsFileLimit = 4 * 1024 * 1024;

// The outcome of one write, on the loop thread.
using SettingsWritten = std::function<void(Result<void> outcome)>;

// The file's bytes, or nothing when it is missing, unreadable, not a regular file or over the limit.
[[nodiscard]] std::optional<std::string> read_settings_file(App& app, const std::filesystem::path& path,
                                                            std::size_t limit = kSettingsFileLimit);

// Creates the folder when needed and replaces the file so that a crash leaves the old or the new bytes.
// Returns at once; `done`, when given, gets the outcome later on the loop thread.
void write_settings_file(App& app, const std::filesystem::path& path, std::string bytes,
                         SettingsWritten done = nullptr);

// Removes the temporary copies that replacements stopped half-way (the process killed) left beside the
// settings files (remove_leftover_copies). At start only, before anything writes a settings file: the
// copy of a write in progress looks the same.
void remove_leftover_settings_copies(App& app);

}  // namespace wrenholm
