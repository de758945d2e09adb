#include "delivery/zip_forge.h"

#include <zlib.h>

#include <stdexcept>

namespace wrenholm::testing {
namespace {

void put16(std::string& out, std::uint64_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

void put64(std::string& out, std::uint64_t value) {
    put32(out, value & 0xFFFFFFFF);
    put32(out, value >> 32);
}

std::string raw_deflate(std::string_view input) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(input.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

struct Prepared {
    std::string data;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t size;
    std::string extra;
    bool zip64;
};

}  // namespace

std::uint32_t crc32_of(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string unicode_path_field(std::string_view stored_name, std::string_view utf8_name, bool wrong_crc) {
    std::string field;
    put16(field, 0x7075);
    put16(field, 5 + utf8_name.size());
    field.push_back(1);
    put32(field, crc32_of(stored_name) ^ (wrong_crc ? 1u : 0u));
    field.append(utf8_name);
    return field;
}

std::string forge_zip(const std::vector<ForgedEntry>& entries) {
    std::string archive;
    std::string central;
    for (const ForgedEntry& entry : entries) {
        Prepared p;
        p.data = entry.deflate ? raw_deflate(entry.content) : entry.content;
        p.method = entry.method.value_or(entry.deflate ? 8 : 0);
        p.crc = entry.crc.value_or(crc32_of(entry.content));
        p.size = entry.declared_size.value_or(entry.content.size());
        p.zip64 = p.size >= 0xFFFFFFFFull;
        p.extra = entry.extra;
        if (p.zip64) {
            std::string field;
            put16(field, 0x0001);
            put16(field, 16);
            put64(field, p.size);
            put64(field, p.data.size());
            p.extra = field + p.extra;
        }
        const std::uint64_t small_size = p.zip64 ? 0xFFFFFFFFull : p.size;
        const std::uint64_t small_compressed = p.zip64 ? 0xFFFFFFFFull : p.data.size();
        const std::uint64_t offset = archive.size();

        put32(archive, 0x04034b50);
        put16(archive, p.zip64 ? 45 : 20);
        put16(archive, entry.flags);
        put16(archive, p.method);
        put16(archive, 0);       // time
        put16(archive, 0x21);    // date: 1980-01-01
        put32(archive, p.crc);
        put32(archive, small_compressed);
        put32(archive, small_size);
        put16(archive, entry.name.size());
        put16(archive, p.extra.size());
        archive += entry.name;
        archive += p.extra;
        archive += p.data;

        put32(central, 0x02014b50);
        put16(central, 0x031E);  // made by Unix, 3.0
        put16(central, p.zip64 ? 45 : 20);
        put16(central, entry.flags);
        put16(central, p.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, p.crc);
        put32(central, small_compressed);
        put32(central, small_size);
        put16(central, entry.name.size());
        put16(central, p.extra.size());
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, entry.external_attributes != 0        ? entry.external_attributes
                       : entry.name.ends_with('/') ? 0x41ED0010u
                                                   : 0x81A40000u);
        put32(central, offset);
        central += entry.name;
        central += p.extra;
    }
    const std::uint64_t central_offset = archive.size();
    archive += central;
    const std::uint64_t count = entries.size();
    if (count > 0xFFFF) {
        // ZIP64 end records: the 16-bit count cannot hold it.
        const std::uint64_t end64_offset = archive.size();
        put32(archive, 0x06064b50);
        put64(archive, 44);
        put16(archive, 45);
        put16(archive, 45);
        put32(archive, 0);
        put32(archive, 0);
        put64(archive, count);
        put64(archive, count);
        put64(archive, central.size());
        put64(archive, central_offset);
        put32(archive, 0x07064b50);
        put32(archive, 0);
        put64(archive, end64_offset);
        put32(archive, 1);
    }
    const std::uint64_t small_count = count > 0xFFFF ? 0xFFFF : count;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, small_count);
    put16(archive, small_count);
    put32(archive, central.size());
    put32(archive, central_offset);
    put16(archive, 0);
    return archive;
}

}  // namespace wrenholm::testing
