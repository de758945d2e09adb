#include "delivery/package_archive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "delivery/zip_directory.h"

namespace wrenholm {
namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kUnicodePathField = 0x7075;

std::uint32_t crc32_of(std::uint32_t crc, std::string_view bytes) {
    // zlib takes lengths as uInt; pieces here are never near its limit, but keep it honest.
    while (!bytes.empty()) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), piece));
        bytes.remove_prefix(piece);
    }
    return crc;
}

// Code points of the bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, char16_t code_point) {
    const auto c = static_cast<unsigned>(code_point);
    if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

// The reader's text for a libzip error.
std::string reader_text(const zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    zip_error_t copy;
    zip_error_init_with_code(&copy, code);
    std::string detail = zip_error_strerror(&copy);
    zip_error_fini(&copy);
    switch (code) {
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
        case ZIP_ER_OPEN:
            return "i/o error";
        case ZIP_ER_CRC:
            return "Invalid checksum";
        case ZIP_ER_MULTIDISK:
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
            return "unsupported Zip archive: " + detail;
        default:
            return "invalid Zip archive: " + detail;
    }
}

std::uint32_t read_le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

// The UTF-8 name that a version-1 Unicode Path field gives the entry, if it has one. The field
// carries the CRC-32 of the stored name it was written for: a field that disagrees was written for
// another name, or the name was changed after it, and picking either of the two would be a guess
// about which name the archive means. Such an archive is refused whole. Fields of other versions
// are not ours to read and are passed over, as Info-ZIP's own reader does.
Result<std::optional<std::string_view>> unicode_path(const ZipDirectoryEntry& entry) {
    const std::string_view extra = entry.extra;
    for (std::size_t at = 0; extra.size() - at >= 4;) {
        const std::uint32_t id = read_le(extra, at, 2);
        const std::size_t size = read_le(extra, at + 2, 2);
        if (extra.size() - at - 4 < size) break;
        const std::string_view data = extra.substr(at + 4, size);
        at += 4 + size;
        if (id != kUnicodePathField || (!data.empty() && data[0] != 1)) continue;
        if (data.size() < 5) return fail("invalid Zip archive: Unicode Path extra field too short");
        if (read_le(data, 1, 4) != crc32_of(0, entry.stored_name)) {
            return fail("invalid Zip archive: Unicode Path extra field does not match the entry's name");
        }
        return data.substr(5);
    }
    return std::nullopt;
}

Result<std::string> name_of(const ZipDirectoryEntry& entry) {
    auto unicode = WRENHOLM_TRY_TAKE(unicode_path(entry));
    if (unicode) return utf8_lossy(*unicode);
    if ((entry.flags & kZipUtf8NameFlag) != 0) return utf8_lossy(entry.stored_name);
    return cp437_to_utf8(entry.stored_name);
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            out.push_back(byte);
        } else {
            append_utf8(out, kCp437High[b - 0x80]);
        }
    }
    return out;
}

struct PackageArchive::Handle {
    ZipDirectory directory;
    std::vector<std::string> names;  // by index, decoded once the whole directory has been judged
    zip_t* archive = nullptr;
    ~Handle() {
        if (archive != nullptr) zip_discard(archive);
    }
};

struct PackageEntry::File {
    zip_file_t* file = nullptr;
    std::uint32_t expected_crc = 0;
    std::uint32_t crc = 0;
    ~File() {
        if (file != nullptr) zip_fclose(file);
    }
};

PackageEntry::PackageEntry(std::unique_ptr<File> file, std::string name, std::uint64_t declared_size)
    : file_(std::move(file)), name_(std::move(name)), declared_size_(declared_size) {}
PackageEntry::PackageEntry(PackageEntry&&) noexcept = default;
PackageEntry& PackageEntry::operator=(PackageEntry&&) noexcept = default;
PackageEntry::~PackageEntry() = default;

bool PackageEntry::is_directory() const {
    return !name_.empty() && (name_.back() == '/' || name_.back() == '\\');
}

Result<std::size_t> PackageEntry::read(std::span<char> buffer) {
    if (buffer.empty()) return std::size_t{0};
    const std::uint64_t left = declared_size_ - produced_;
    // At the declared size one more byte is asked for: the end of the stream checks the CRC-32,
    // and a byte there means the entry holds more than it declared.
    const std::uint64_t wanted = left == 0 ? 1 : std::min<std::uint64_t>(left, buffer.size());
    const zip_int64_t got = zip_fread(file_->file, buffer.data(), wanted);
    if (got < 0) return fail(reader_text(zip_file_get_error(file_->file)));
    if (got == 0) {
        // libzip checks no CRC-32 of an empty entry, so every stream's end is checked here.
        if (file_->crc != file_->expected_crc) return fail("Invalid checksum");
        return std::size_t{0};
    }
    if (left == 0) return fail("invalid Zip archive: entry holds more than its declared size");
    produced_ += static_cast<std::uint64_t>(got);
    file_->crc = crc32_of(file_->crc, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    return static_cast<std::size_t>(got);
}

PackageArchive::PackageArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
PackageArchive::PackageArchive(PackageArchive&&) noexcept = default;
PackageArchive& PackageArchive::operator=(PackageArchive&&) noexcept = default;
PackageArchive::~PackageArchive() = default;

Result<PackageArchive> PackageArchive::open(std::string_view bytes) {
    // libzip takes an empty source for a new, empty archive; as a package it is no archive at all.
    if (bytes.empty()) return fail("invalid Zip archive: Not a zip archive");
    auto directory = read_zip_directory(bytes);
    if (!directory) return fail(directory.error());
    auto handle = std::make_unique<Handle>();
    handle->directory = std::move(*directory);
    handle->names.reserve(handle->directory.entries.size());
    for (const ZipDirectoryEntry& entry : handle->directory.entries) {
        auto name = WRENHOLM_TRY_TAKE(name_of(entry));
        handle->names.push_back(std::move(name));
    }

    // libzip reads the archive's entries with the directory rewritten for it (see zip_directory.h).
    // The fragments are only read.
    std::string& tail = handle->directory.rewritten_tail;
    const std::array<zip_buffer_fragment_t, 2> fragments = {{
        {reinterpret_cast<zip_uint8_t*>(const_cast<char*>(bytes.data())), handle->directory.offset},
        {reinterpret_cast<zip_uint8_t*>(tail.data()), tail.size()},
    }};
    const bool lead = handle->directory.offset > 0;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_fragment_create(lead ? fragments.data() : fragments.data() + 1,
                                                             lead ? 2 : 1, 0, &error);
    if (source == nullptr) {
        std::string text = reader_text(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }
    handle->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (handle->archive == nullptr) {
        zip_source_free(source);
        std::string text = reader_text(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }
    zip_error_fini(&error);

    // libzip may still find an end record of its own inside the data; it must have read ours.
    const auto& entries = handle->directory.entries;
    if (static_cast<std::uint64_t>(zip_get_num_entries(handle->archive, 0)) != entries.size()) {
        return fail("invalid Zip archive: Zip archive inconsistent");
    }
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(handle->archive, i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_CRC) == 0 ||
            stat.crc != entries[i].crc) {
            return fail("invalid Zip archive: Zip archive inconsistent");
        }
    }
    return PackageArchive(std::move(handle));
}

std::uint64_t PackageArchive::entry_count() const { return handle_->directory.entries.size(); }

Result<PackageEntry> PackageArchive::entry(std::uint64_t index) {
    zip_t* archive = handle_->archive;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(reader_text(zip_get_error(archive)));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        return fail("unsupported Zip archive: Password required to decrypt file");
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != kStored && stat.comp_method != kDeflated) {
        return fail("unsupported Zip archive: Compression method not supported");
    }
    if ((stat.valid & ZIP_STAT_SIZE) == 0) return fail("invalid Zip archive: entry without a size");

    if ((stat.valid & ZIP_STAT_CRC) == 0) return fail("invalid Zip archive: entry without a CRC-32");
    std::string name = handle_->names.at(index);

    auto file = std::make_unique<PackageEntry::File>();
    file->expected_crc = stat.crc;
    file->file = zip_fopen_index(archive, index, 0);
    if (file->file == nullptr) return fail(reader_text(zip_get_error(archive)));
    return PackageEntry(std::move(file), std::move(name), stat.size);
}

}  // namespace wrenholm
