#include "shell/settings_file.h"

#include <utility>

namespace wrenholm {

std::optional<std::string> read_settings_file(App& app, const std::filesystem::path& path, std::size_t limit) {
    auto content = app.files().read_small(path, limit);
    if (!content || !*content) return std::nullopt;
    return std::move(**content);
}

Result<void> write_settings_file(App& app, const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        WRENHOLM_TRY(app.files().create_directories(path.parent_path()));
    }
    return app.files().write_atomically(path, bytes);
}

}  // namespace wrenholm
