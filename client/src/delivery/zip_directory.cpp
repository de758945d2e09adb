#include "delivery/zip_directory.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace wrenholm {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kRecordSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kRecordSize = 46;
constexpr std::size_t kLongestComment = 0xFFFF;

std::uint64_t get(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

void put(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct Span {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
};

// The directory an end record at `end` names, through its ZIP64 records where it has them.
Result<Span> directory_named_at(std::string_view archive, std::size_t end) {
    Span span{get(archive, end + 16, 4), get(archive, end + 12, 4), get(archive, end + 10, 2)};
    const bool wide = span.offset == 0xFFFFFFFF || span.size == 0xFFFFFFFF || span.count == 0xFFFF;
    if (wide && end >= kEnd64LocatorSize && get(archive, end - kEnd64LocatorSize, 4) == kEnd64LocatorSignature) {
        const std::uint64_t end64 = get(archive, end - kEnd64LocatorSize + 8, 8);
        if (end64 > archive.size() || archive.size() - end64 < kEnd64Size || get(archive, end64, 4) != kEnd64Signature) {
            return fail("invalid Zip archive: ZIP64 end record not found");
        }
        span = {get(archive, end64 + 48, 8), get(archive, end64 + 40, 8), get(archive, end64 + 32, 8)};
    }
    if (span.offset > end || span.size > end - span.offset) return fail("invalid Zip archive: Zip archive inconsistent");
    return span;
}

Result<std::vector<ZipDirectoryEntry>> records_of(std::string_view directory, std::uint64_t count) {
    std::vector<ZipDirectoryEntry> entries;
    // Each record takes at least its fixed part, which bounds what a lying count can reserve.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, directory.size() / kRecordSize)));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (directory.size() - at < kRecordSize || get(directory, at, 4) != kRecordSignature) {
            return fail("invalid Zip archive: Zip archive inconsistent");
        }
        const std::size_t name_size = get(directory, at + 28, 2);
        const std::size_t extra_size = get(directory, at + 30, 2);
        const std::size_t comment_size = get(directory, at + 32, 2);
        const std::size_t record_size = kRecordSize + name_size + extra_size + comment_size;
        if (directory.size() - at < record_size) return fail("invalid Zip archive: Zip archive inconsistent");
        entries.push_back({.flags = static_cast<std::uint16_t>(get(directory, at + 8, 2)),
                           .crc = static_cast<std::uint32_t>(get(directory, at + 16, 4)),
                           .stored_name = std::string(directory.substr(at + kRecordSize, name_size)),
                           .extra = std::string(directory.substr(at + kRecordSize + name_size, extra_size))});
        at += record_size;
    }
    return entries;
}

// The directory as libzip is to read it: no record claims a UTF-8 name, so libzip's own name check
// never runs; end records that point at it, at the offset it keeps in the archive.
std::string rewritten(std::string_view directory, const Span& span) {
    std::string tail(directory);
    // records_of has checked that `count` records fit.
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < span.count; ++i) {
        const auto flags = static_cast<std::uint16_t>(get(tail, at + 8, 2) & ~kZipUtf8NameFlag);
        tail[at + 8] = static_cast<char>(flags & 0xFF);
        tail[at + 9] = static_cast<char>(flags >> 8);
        at += kRecordSize + get(tail, at + 28, 2) + get(tail, at + 30, 2) + get(tail, at + 32, 2);
    }
    const bool wide = span.count >= 0xFFFF || span.size >= 0xFFFFFFFF || span.offset >= 0xFFFFFFFF;
    if (wide) {
        const std::uint64_t end64 = span.offset + span.size;
        put(tail, kEnd64Signature, 4);
        put(tail, kEnd64Size - 12, 8);
        put(tail, 45, 2);
        put(tail, 45, 2);
        put(tail, 0, 4);
        put(tail, 0, 4);
        put(tail, span.count, 8);
        put(tail, span.count, 8);
        put(tail, span.size, 8);
        put(tail, span.offset, 8);
        put(tail, kEnd64LocatorSignature, 4);
        put(tail, 0, 4);
        put(tail, end64, 8);
        put(tail, 1, 4);
    }
    put(tail, kEndSignature, 4);
    put(tail, 0, 2);
    put(tail, 0, 2);
    put(tail, wide ? 0xFFFF : span.count, 2);
    put(tail, wide ? 0xFFFF : span.count, 2);
    put(tail, wide ? 0xFFFFFFFF : span.size, 4);
    put(tail, wide ? 0xFFFFFFFF : span.offset, 4);
    put(tail, 0, 2);
    return tail;
}

}  // namespace

Result<ZipDirectory> read_zip_directory(std::string_view archive) {
    if (archive.size() < kEndSize) return fail("invalid Zip archive: Not a zip archive");
    // The end record is the last one whose directory stands before it; a comment may follow it.
    const std::size_t last = archive.size() - kEndSize;
    const std::size_t first = last > kLongestComment ? last - kLongestComment : 0;
    std::optional<std::string> refusal;
    for (std::size_t end = last + 1; end-- > first;) {
        if (get(archive, end, 4) != kEndSignature) continue;
        auto span = directory_named_at(archive, end);
        if (!span) {
            refusal = span.error().message;
            continue;
        }
        const std::string_view directory = archive.substr(span->offset, span->size);
        auto entries = records_of(directory, span->count);
        if (!entries) {
            refusal = entries.error().message;
            continue;
        }
        return ZipDirectory{span->offset, std::move(*entries), rewritten(directory, *span)};
    }
    return fail(refusal.value_or("invalid Zip archive: Not a zip archive"));
}

}  // namespace wrenholm
