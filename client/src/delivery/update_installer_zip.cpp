#include "delivery/update_installer_zip.h"

#include <array>
#include <optional>
#include <span>
#include <string>

#include "delivery/package_archive.h"

namespace wrenholm {
namespace {

struct FoundInstaller {
    std::uint64_t index = 0;
    UpdatePackageKind kind = UpdatePackageKind::InstallerProgram;
    std::uint64_t declared_size = 0;
};

// The kind of an entry's content, told by its first bytes; nothing for content that is no installer.
Result<std::optional<UpdatePackageKind>> installer_kind_of(PackageEntry& entry) {
    std::array<char, kPackageSignatureBytes> head{};
    std::size_t have = 0;
    while (have < head.size()) {
        auto got = WRENHOLM_TRY_TAKE(entry.read(std::span<char>(head.data() + have, head.size() - have)));
        if (got == 0) break;
        have += got;
    }
    const auto kind = update_package_kind(std::string_view(head.data(), have));
    if (!kind || *kind == UpdatePackageKind::ZipArchive) return std::optional<UpdatePackageKind>();
    return std::optional<UpdatePackageKind>(*kind);
}

Result<FoundInstaller> find_installer(PackageArchive& archive) {
    std::optional<FoundInstaller> found;
    for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
        auto entry = WRENHOLM_TRY_TAKE(archive.entry(index));
        if (entry.is_directory()) continue;
        auto kind = WRENHOLM_TRY_TAKE(installer_kind_of(entry));
        if (!kind) continue;
        if (found) return fail("it holds more than one installer");
        found = FoundInstaller{index, *kind, entry.declared_size()};
    }
    if (!found) return fail("it holds no installer");
    return *found;
}

Result<void> write_installer_entry(FileSystem& files, PackageEntry& entry, const std::filesystem::path& into) {
    auto writer = WRENHOLM_TRY_TAKE(files.create(into, CreateMode::Exclusive));
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        auto got = WRENHOLM_TRY_TAKE(entry.read(buffer));
        if (got == 0) break;
        WRENHOLM_TRY(writer->write(std::string_view(buffer.data(), got)));
    }
    return writer->close();
}

}  // namespace

Result<UpdatePackageKind> unzip_update_installer(FileSystem& files, const std::filesystem::path& archive,
                                                 const std::filesystem::path& into, std::uint64_t size_limit) {
    auto bytes = WRENHOLM_TRY_TAKE(files.read_small(archive, static_cast<std::size_t>(size_limit)));
    if (!bytes) return fail("the package is gone");
    auto opened = WRENHOLM_TRY_TAKE(PackageArchive::open(*bytes));
    auto installer = WRENHOLM_TRY_TAKE(find_installer(opened));
    if (installer.declared_size > size_limit) {
        return fail("its installer is larger than " + std::to_string(size_limit) + " bytes");
    }
    auto entry = WRENHOLM_TRY_TAKE(opened.entry(installer.index));
    if (auto written = write_installer_entry(files, entry, into); !written) {
        (void)files.remove(into);
        return fail(written.error().prefixed("the installer cannot be written"));
    }
    return installer.kind;
}

}  // namespace wrenholm
