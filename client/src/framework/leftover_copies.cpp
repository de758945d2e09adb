#include "framework/leftover_copies.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/random_name.h"

namespace wrenholm {

void remove_leftover_copies(FileSystem& files, const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const std::string file_name = utf8_from_path(file.filename());
    auto names = files.list(folder);
    if (!names) return;
    std::ranges::sort(*names);  // the same order of changes on every file system
    for (const std::string& name : *names) {
        if (!is_temporary_name_beside(name, file_name)) continue;
        const std::filesystem::path copy = folder / path_from_utf8(name);
        // Looked at without following a link: only the regular file a write made goes.
        const auto info = files.info(copy);
        if (info && info->kind == FileKind::Regular) (void)files.remove(copy);
    }
}

}  // namespace wrenholm
