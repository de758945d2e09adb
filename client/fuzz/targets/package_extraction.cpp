// Package extraction and verification over an in-memory ZIP. The input is a ZIP archive (when it
// starts with "PK"), or entries to forge one from: NUL-separated name and content pairs, a name
// starting with "+" stored deflated; a leading "M" adds a manifest listing every forged file with
// its digest, so that verification gets past the manifest.
//
// Whatever the archive holds, nothing outside the staging folder changes, only regular files and
// folders appear in it, and every recorded file lies inside it with the digest of its bytes. A
// package that verifies has every file its manifest lists, with that digest.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "delivery/package_extraction.h"
#include "delivery/package_manifest.h"
#include "delivery/zip_forge.h"
#include "fuzz_support.h"
#include "platform/posix/file_system_posix.h"

using namespace wrenholm;

namespace {

std::string forged_package(std::string_view text) {
    const bool with_manifest = !text.empty() && text.front() == 'M';
    if (with_manifest) text.remove_prefix(1);
    std::vector<testing::ForgedEntry> entries;
    PackageManifest manifest{"2.0.0", "1.0.0", {}, {}};
    while (!text.empty()) {
        const auto name_end = std::min(text.find('\0'), text.size());
        std::string name(text.substr(0, name_end));
        text.remove_prefix(std::min(name_end + 1, text.size()));
        const auto content_end = std::min(text.find('\0'), text.size());
        std::string content(text.substr(0, content_end));
        text.remove_prefix(std::min(content_end + 1, text.size()));
        const bool deflate = name.starts_with('+');
        if (deflate) name.erase(0, 1);
        if (!name.ends_with('/')) manifest.files.push_back({name, sha256_hex(content)});
        entries.push_back({.name = std::move(name), .content = std::move(content), .deflate = deflate});
    }
    if (with_manifest) entries.push_back({.name = std::string(kPackageManifestFile), .content = write_package_manifest(manifest)});
    return testing::forge_zip(entries);
}

// A scratch folder with an overlay's "current" files and one more file beside the staging folder,
// and a snapshot of everything but the staging folder's contents.
struct Surroundings {
    std::filesystem::path staging;
    fuzz::FolderSnapshot outside;

    Surroundings() {
        const auto& scratch = fuzz::Scratch::instance();
        scratch.clear();
        const auto root = scratch.path() / "overlay";
        staging = root / "staging";
        std::filesystem::create_directories(staging);
        std::filesystem::create_directories(root / "current");
        std::ofstream(root / "current" / "index.html") << "kept";
        std::ofstream(scratch.path() / "outside.txt") << "kept";
        outside = fuzz::snapshot_folder(scratch.path());
    }
};

// The bytes of a regular file, or "?" for anything else.
std::string read_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return "?";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::string package = input.starts_with("PK") ? std::string(input) : forged_package(input);

    // The files beside the staging folder are made once: an input that touched them fails the run.
    static const Surroundings surroundings;
    const auto staging = surroundings.staging;
    std::error_code error;
    std::filesystem::remove_all(staging, error);
    FUZZ_CHECK(!error);
    std::filesystem::create_directory(staging);
    const auto& scratch = fuzz::Scratch::instance();
    const auto& outside = surroundings.outside;

    FileSystemPosix files;
    const auto record = extract_update_package(files, package, staging);

    auto after = fuzz::snapshot_folder(scratch.path());
    std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("overlay/staging/"); });
    fuzz::check_unchanged(outside, after, "extraction outside staging");
    for (auto it = std::filesystem::recursive_directory_iterator(staging, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto kind = it->symlink_status(error).type();
        FUZZ_CHECK(kind == std::filesystem::file_type::regular || kind == std::filesystem::file_type::directory);
    }
    FUZZ_CHECK(!error);
    if (!record) return 0;

    for (const auto& file : *record) {
        FUZZ_CHECK(fuzz::stays_inside(file.path));
        FUZZ_CHECK(normalize_package_path(file.path).has_value());
        FUZZ_CHECK(sha256_hex(read_file(staging / file.path)) == file.sha256);
    }
    const auto manifest_text = read_file(staging / kPackageManifestFile);
    const auto manifest = read_package_manifest(manifest_text);
    if (!manifest) return 0;
    const auto verified = verify_staged_package(files, staging, manifest->version, manifest->base_version, *record);
    if (!verified) return 0;
    for (const auto& file : verified->files) {
        FUZZ_CHECK(fuzz::stays_inside(file.path));
        FUZZ_CHECK(sha256_hex(read_file(staging / file.path)) == lowercase_ascii(file.sha256));
    }
    return 0;
}
