#include "delivery/release_manifest.h"

#include <utility>

#include "base/json.h"
#include "base/json_shape.h"
#include "framework/json_mismatch.h"

namespace wrenholm {
namespace {

// Members of other names are left out wherever they stand, however they are built.
JsonShape release_manifest_shape() {
    return JsonShape::record({{"files", JsonShape::list(JsonShape::record({{"file", {}}}))}});
}

Result<File> release_file_of(const Json& value) {
    const Json* text = nullptr;
    if (value.is_array()) {
        if (value.size() != 1) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected struct File with 1 element");
        }
        text = &value[0];
    } else if (value.is_object()) {
        const auto found = value.find("file");
        if (found == value.end()) return fail(std::string("missing field `file`"));
        text = &*found;
    } else {
        return fail(invalid_type_text(value, "struct File"));
    }
    if (!text->is_string()) return fail(invalid_type_text(*text, "a string"));
    return File{text->get<std::string>()};
}

Result<ReleaseManifest> manifest_of(const Json& value) {
    const Json* list = nullptr;
    if (value.is_array()) {
        if (value.size() != 1) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected struct Manifest with 1 element");
        }
        list = &value[0];
    } else if (value.is_object()) {
        const auto found = value.find("files");
        if (found == value.end()) return fail(std::string("missing field `files`"));
        list = &*found;
    } else {
        return fail(invalid_type_text(value, "struct Manifest"));
    }
    if (!list->is_array()) return fail(invalid_type_text(*list, "a sequence"));
    ReleaseManifest manifest;
    for (const Json& element : *list) {
        auto file = WRENHOLM_TRY_TAKE(release_file_of(element));
        manifest.files.push_back(std::move(file));
    }
    return manifest;
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(std::string_view text) {
    auto document = parse_json_strict(text, release_manifest_shape());
    if (!document) return fail("JSON error: " + document.error().message);
    auto manifest = manifest_of(*document);
    if (!manifest) return fail("JSON error: " + manifest.error().message);
    return manifest;
}

PathSet release_set(const ReleaseManifest& manifest) {
    PathSet paths;
    for (const File& entry : manifest.files) paths.insert(entry.file);
    return paths;
}

}  // namespace wrenholm
