#include "delivery/package_extraction.h"

#include <array>
#include <limits>
#include <memory>
#include <set>

#include "base/path_text.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "delivery/package_archive.h"

namespace wrenholm {
namespace {

constexpr std::size_t kCopyBuffer = 8 * 1024;
constexpr std::size_t kReadBackBuffer = 64 * 1024;

// The SHA-256 of the file as it is on disk now.
Result<std::string> digest_on_disk(FileSystem& files, const std::filesystem::path& path) {
    auto reader = WRENHOLM_TRY_TAKE(files.open_read(path));
    Sha256 hasher;
    std::array<char, kReadBackBuffer> buffer;
    for (;;) {
        auto got = WRENHOLM_TRY_TAKE(reader->read(buffer));
        if (got == 0) break;
        hasher.update(std::string_view(buffer.data(), got));
    }
    return hasher.finish_hex();
}

// Writes the entry's content to `target` and closes it; it becomes durable with the whole package.
Result<void> write_entry(FileSystem& files, PackageEntry& entry, const std::filesystem::path& target) {
    auto writer = WRENHOLM_TRY_TAKE(files.create(target, CreateMode::Truncate));
    std::array<char, kCopyBuffer> buffer;
    for (;;) {
        auto got = WRENHOLM_TRY_TAKE(entry.read(buffer));
        if (got == 0) break;
        WRENHOLM_TRY(writer->write(std::string_view(buffer.data(), got)));
    }
    return writer->close();
}

bool is_regular_file(FileSystem& files, const std::filesystem::path& path) {
    const auto info = files.info(path);
    return info && info->kind == FileKind::Regular;
}

}  // namespace

std::string lowercase_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

Result<ExtractionRecord> extract_update_package(FileSystem& files, std::string_view package,
                                                const std::filesystem::path& staging) {
    auto archive = PackageArchive::open(package);
    if (!archive) return fail("更新包无法打开: " + archive.error().message);
    const std::uint64_t count = archive->entry_count();
    if (count > kPackageEntryLimit) return fail("更新包文件数量超限");

    ExtractionRecord record;
    // A second entry of one path would overwrite the first on disk while the record still held the
    // first one's digest, so a manifest listing both would verify files that are not there.
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        auto entry = archive->entry(index);
        if (!entry) return fail("更新包读取失败: " + entry.error().message);
        if (entry->is_directory()) continue;

        const std::uint64_t size = entry->declared_size();
        if (size > std::numeric_limits<std::uint64_t>::max() - total || total + size > kPackageSizeLimit) {
            return fail("更新包解压大小超限");
        }
        total += size;

        const auto normalised = normalize_package_path(entry->name());
        if (!normalised) return fail("更新包含非法路径: " + entry->name());
        if (!seen.insert(*normalised).second) return fail("更新包含重复文件: " + entry->name());
        const std::filesystem::path target = staging / path_from_utf8(*normalised);
        WRENHOLM_TRY(files.create_directories(target.parent_path()));
        WRENHOLM_TRY(write_entry(files, *entry, target));
        if (*normalised != kPackageManifestFile) {
            auto digest = WRENHOLM_TRY_TAKE(digest_on_disk(files, target));
            record.push_back({*normalised, std::move(digest)});
        }
    }
    // Contents and names of the new files must be durable before "staging" is swapped in. One sync
    // of the whole file system costs one journal commit, where a sync per file and folder costs one
    // each (some ten times the rest of the extraction on ext4).
    WRENHOLM_TRY(files.sync_file_system(staging));
    return record;
}

Result<PackageManifest> verify_staged_package(FileSystem& files, const std::filesystem::path& staging,
                                              std::string_view version, std::string_view base_version,
                                              ExtractionRecord record) {
    auto text = files.read_small(staging / kPackageManifestFile, kPackageSizeLimit);
    if (!text || !*text || !is_valid_utf8(**text)) return fail("更新包缺少清单");
    auto manifest = read_package_manifest(**text);
    if (!manifest) return fail("更新包清单无法解析");
    if (manifest->version != version) return fail("更新包版本不一致");
    if (manifest->base_version != base_version) return fail("更新包基线版本不一致");
    if (manifest->files.empty() && manifest->deleted.empty()) return fail("更新包没有任何变化");
    for (const std::string& deleted : manifest->deleted) {
        if (!normalize_package_path(deleted)) return fail("更新包含非法删除路径: " + deleted);
    }

    std::set<std::pair<std::string, std::string>> written;
    for (ExtractedFile& file : record) written.emplace(std::move(file.path), std::move(file.sha256));
    record.clear();

    for (const PackageFile& file : manifest->files) {
        const auto normalised = normalize_package_path(file.path);
        if (!normalised) return fail("更新包含非法路径: " + file.path);
        if (!is_regular_file(files, staging / path_from_utf8(*normalised))) return fail("更新包缺少文件: " + file.path);
        const auto found = written.find({*normalised, lowercase_ascii(file.sha256)});
        if (found == written.end()) return fail("更新包文件校验失败: " + file.path);
        written.erase(found);
    }
    if (!written.empty()) return fail("更新包含清单外的文件");
    return manifest;
}

}  // namespace wrenholm
