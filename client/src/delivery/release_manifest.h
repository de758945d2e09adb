#pragma once

// "release-source.json" of the embedded front end as the client reads it: the list of embedded
// files whose paths the resource responder may answer from the embedded front end.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "delivery/path_set.h"

namespace wrenholm {

inline constexpr std::string_view kReleaseSourceFile = "release-source.json";

struct File {
    std::string file;  // relative to the front end's root, "/" between levels, no leading "/"
};

struct ReleaseManifest {
    std::vector<File> files;
};

// An object with "files" (other members skipped) or an array holding only the list; each entry an
// object with "file" (others skipped) or an array holding only the text. Read strictly; a failure
// reads "JSON error: " + the reader's message.
[[nodiscard]] Result<ReleaseManifest> read_release_manifest(std::string_view text);

// Every `file` value exactly as written.
[[nodiscard]] PathSet release_set(const ReleaseManifest& manifest);

}  // namespace wrenholm
