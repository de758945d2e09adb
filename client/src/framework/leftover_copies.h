#pragma once

// What a replacement of a file leaves when the process stops between making its temporary copy and
// renaming it over the file (FileSystem::write_atomically, and every other atomic write of ours, which
// make the copy through create_temporary_beside): the copy, beside the file. Nothing else ever removes
// one, so each such stop would add a file for good.

#include <filesystem>

#include "framework/file_system.h"

namespace wrenholm {

// Removes the regular files beside `file` whose names have exactly the shape of its temporary copies
// (is_temporary_name_beside). A link, a folder or a name that only looks like one stays; no link is
// followed. A folder that cannot be listed, or a copy that cannot be looked at or removed, is left for
// a later call, and nothing fails on its account.
// Only where no write of `file` can be under way, in this process or another: at start, before
// anything writes it. A copy left behind and the copy of a write in progress look the same.
void remove_leftover_copies(FileSystem& files, const std::filesystem::path& file);

}  // namespace wrenholm
