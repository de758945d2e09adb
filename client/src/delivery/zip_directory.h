#pragma once

// The central directory of a ZIP archive, read from the archive's own bytes. libzip hands names
// out as C strings (a NUL inside a name becomes a space) and refuses a whole archive when a name
// flagged as UTF-8 holds a control character; names are judged here instead, from what the
// archive stores, and libzip is given a directory that it reads without those checks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenholm {

// The general-purpose bit that says a stored name is UTF-8.
inline constexpr std::uint16_t kZipUtf8NameFlag = 1u << 11;

struct ZipDirectoryEntry {
    std::uint16_t flags = 0;  // general-purpose bits
    std::uint32_t crc = 0;
    std::string stored_name;  // the name's bytes as stored
    std::string extra;        // the extra-field bytes of the directory record
};

struct ZipDirectory {
    std::uint64_t offset = 0;  // where the directory starts in the archive
    std::vector<ZipDirectoryEntry> entries;
    // The directory with general-purpose bit 11 cleared in every record, followed by end records
    // of its own that point at it: what libzip reads in place of the archive's tail.
    std::string rewritten_tail;
};

// Finds the last end-of-directory record (ZIP64 records followed where it points to them) and
// reads the directory it names. Errors: "invalid Zip archive: " and a detail.
[[nodiscard]] Result<ZipDirectory> read_zip_directory(std::string_view archive);

}  // namespace wrenholm
