#include "delivery/package_manifest.h"

#include <utility>

#include "base/json.h"
#include "base/json_shape.h"
#include "framework/json_mismatch.h"

namespace wrenholm {
namespace {

constexpr std::string_view kManifestRecord = "struct PackageManifest";
constexpr std::string_view kFileRecord = "struct PackageFile";

// Members of other names are left out wherever they stand, however they are built.
JsonShape package_manifest_shape() {
    return JsonShape::record({{"version", {}},
                              {"base_version", {}},
                              {"deleted", {}},
                              {"files", JsonShape::list(JsonShape::record({{"path", {}}, {"sha256", {}}}))}});
}

Result<std::string> text_of(const Json& value) {
    if (!value.is_string()) return fail(invalid_type_text(value, "a string"));
    return value.get<std::string>();
}

Result<std::vector<std::string>> texts_of(const Json& value) {
    if (!value.is_array()) return fail(invalid_type_text(value, "a sequence"));
    std::vector<std::string> texts;
    for (const Json& element : value) {
        auto text = WRENHOLM_TRY_TAKE(text_of(element));
        texts.push_back(std::move(text));
    }
    return texts;
}

// A required member of a record object, read as text.
Result<std::string> text_member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) return fail("missing field `" + std::string(key) + "`");
    return text_of(*found);
}

std::string length_text(std::size_t found, std::string_view expected) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

Result<PackageFile> package_file_of(const Json& value) {
    PackageFile file;
    if (value.is_array()) {
        if (value.size() != 2) return fail(length_text(value.size(), "struct PackageFile with 2 elements"));
        auto path = WRENHOLM_TRY_TAKE(text_of(value[0]));
        auto sha256 = WRENHOLM_TRY_TAKE(text_of(value[1]));
        file.path = std::move(path);
        file.sha256 = std::move(sha256);
        return file;
    }
    if (!value.is_object()) return fail(invalid_type_text(value, kFileRecord));
    auto path = WRENHOLM_TRY_TAKE(text_member(value, "path"));
    auto sha256 = WRENHOLM_TRY_TAKE(text_member(value, "sha256"));
    file.path = std::move(path);
    file.sha256 = std::move(sha256);
    return file;
}

Result<std::vector<PackageFile>> files_of(const Json& value) {
    if (!value.is_array()) return fail(invalid_type_text(value, "a sequence"));
    std::vector<PackageFile> files;
    for (const Json& element : value) {
        auto file = WRENHOLM_TRY_TAKE(package_file_of(element));
        files.push_back(std::move(file));
    }
    return files;
}

// The lists of either form; absent ones stay empty.
Result<void> read_lists(PackageManifest& manifest, const Json* deleted, const Json* files) {
    if (deleted != nullptr) {
        auto texts = WRENHOLM_TRY_TAKE(texts_of(*deleted));
        manifest.deleted = std::move(texts);
    }
    if (files != nullptr) {
        auto list = WRENHOLM_TRY_TAKE(files_of(*files));
        manifest.files = std::move(list);
    }
    return {};
}

}  // namespace

Result<PackageManifest> read_package_manifest(std::string_view text) {
    auto document = WRENHOLM_TRY_TAKE(parse_json_strict(text, package_manifest_shape()));
    const Json& value = document;
    PackageManifest manifest;
    if (value.is_array()) {
        if (value.size() < 2 || value.size() > 4) {
            return fail(length_text(value.size(), "struct PackageManifest with 2 to 4 elements"));
        }
        auto version = WRENHOLM_TRY_TAKE(text_of(value[0]));
        auto base_version = WRENHOLM_TRY_TAKE(text_of(value[1]));
        manifest.version = std::move(version);
        manifest.base_version = std::move(base_version);
        WRENHOLM_TRY(
            read_lists(manifest, value.size() > 2 ? &value[2] : nullptr, value.size() > 3 ? &value[3] : nullptr));
        return manifest;
    }
    if (!value.is_object()) return fail(invalid_type_text(value, kManifestRecord));
    auto version = WRENHOLM_TRY_TAKE(text_member(value, "version"));
    auto base_version = WRENHOLM_TRY_TAKE(text_member(value, "base_version"));
    manifest.version = std::move(version);
    manifest.base_version = std::move(base_version);
    const auto deleted = value.find("deleted");
    const auto files = value.find("files");
    WRENHOLM_TRY(read_lists(manifest, deleted == value.end() ? nullptr : &*deleted,
                            files == value.end() ? nullptr : &*files));
    return manifest;
}

std::string write_package_manifest(const PackageManifest& manifest) {
    Json files = Json::array();
    for (const PackageFile& file : manifest.files) {
        Json entry = Json::object();
        entry["path"] = file.path;
        entry["sha256"] = file.sha256;
        files.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["version"] = manifest.version;
    document["base_version"] = manifest.base_version;
    document["deleted"] = manifest.deleted;
    document["files"] = std::move(files);
    return to_json_compact(document);
}

std::optional<std::string> normalize_package_path(std::string_view path) {
    if (path.empty()) return std::nullopt;
    if (path.find_first_of(std::string_view("\0%\\", 3)) != std::string_view::npos) return std::nullopt;
    if (path.front() == '/') return std::nullopt;
    if (path.size() > 1 && path[1] == ':') return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            slash == std::string_view::npos ? path.substr(start) : path.substr(start, slash - start);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::string(path);
}

}  // namespace wrenholm
