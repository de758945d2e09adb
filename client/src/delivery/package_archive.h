#pragma once

// Reading an overlay package: a ZIP archive held in memory. Only what extraction needs: the
// entries in index order, each with its name, its kind and the size the archive declares, and
// its content as a stream that is checked against the entry's CRC-32 and never runs past the
// declared size. Error texts are the reader's own ("i/o error", "invalid Zip archive: ...",
// "unsupported Zip archive: ...", "Invalid checksum"); callers put their sentence in front.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// One opened entry. Lives no longer than the archive it came from.
class PackageEntry {
public:
    PackageEntry(PackageEntry&&) noexcept;
    PackageEntry& operator=(PackageEntry&&) noexcept;
    ~PackageEntry();

    // UTF-8: the name of the entry's Info-ZIP Unicode Path field; otherwise the stored name, read
    // as UTF-8 when the entry says so (general-purpose bit 11) and as code page 437 when it does
    // not. An archive with a field whose CRC-32 is not that of the stored name does not open.
    [[nodiscard]] const std::string& name() const { return name_; }
    // The name ends in '/' or '\'.
    [[nodiscard]] bool is_directory() const;
    // The uncompressed size the central directory records.
    [[nodiscard]] std::uint64_t declared_size() const { return declared_size_; }

    // Fills `buffer` with the next piece of the content; 0 at the end. At the end the CRC-32 is
    // compared ("Invalid checksum"); content beyond the declared size is an error, so a lying
    // archive cannot produce more than it declares.
    [[nodiscard]] Result<std::size_t> read(std::span<char> buffer);

private:
    friend class PackageArchive;
    struct File;
    PackageEntry(std::unique_ptr<File> file, std::string name, std::uint64_t declared_size);

    std::unique_ptr<File> file_;
    std::string name_;
    std::uint64_t declared_size_ = 0;
    std::uint64_t produced_ = 0;
};

class PackageArchive {
public:
    // The archive over `bytes`, which must outlive it; nothing is copied. Every entry's name is
    // decoded here, so a name that cannot be told refuses the archive before anything is written.
    [[nodiscard]] static Result<PackageArchive> open(std::string_view bytes);

    PackageArchive(PackageArchive&&) noexcept;
    PackageArchive& operator=(PackageArchive&&) noexcept;
    ~PackageArchive();

    [[nodiscard]] std::uint64_t entry_count() const;
    // Opens the entry at `index` (below entry_count()). Encrypted entries and compression methods
    // other than stored and deflate are refused here.
    [[nodiscard]] Result<PackageEntry> entry(std::uint64_t index);

private:
    struct Handle;
    explicit PackageArchive(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// Code page 437 text as UTF-8: bytes below 0x80 stay as they are.
[[nodiscard]] std::string cp437_to_utf8(std::string_view bytes);

}  // namespace wrenholm
