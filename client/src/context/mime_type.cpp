#include "context/mime_type.h"

#include <array>
#include <cstdint>
#include <utility>

namespace wrenholm {
namespace {

using namespace std::string_view_literals;

bool has_at(std::string_view bytes, std::size_t offset, std::string_view magic) {
    // The first byte rules out most signatures before a whole comparison.
    return bytes.size() >= offset + magic.size() && bytes[offset] == magic.front() &&
           bytes.substr(offset, magic.size()) == magic;
}

std::uint32_t u32_le_at(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

struct Signature {
    std::string_view magic;
    std::string_view mime_type;
};

// Signatures found at the very first byte, in the order they are tried.
constexpr std::array leading_signatures{
    Signature{"\x89PNG\r\n\x1A\n"sv, "image/png"},
    Signature{"\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{"GIF87a"sv, "image/gif"},
    Signature{"GIF89a"sv, "image/gif"},
    Signature{"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{"II*\x00"sv, "image/tiff"},
    Signature{"MM\x00*"sv, "image/tiff"},
    Signature{"ID3"sv, "audio/mpeg"},
    Signature{"OggS"sv, "audio/ogg"},
    Signature{"fLaC"sv, "audio/flac"},
    Signature{"wOFF"sv, "font/woff"},
    Signature{"wOF2"sv, "font/woff2"},
    Signature{"\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{"OTTO"sv, "font/otf"},
    Signature{"%PDF-"sv, "application/pdf"},
    Signature{"PK\x03\x04"sv, "application/zip"},
    Signature{"PK\x05\x06"sv, "application/zip"},
    Signature{"PK\x07\x08"sv, "application/zip"},
    Signature{"\x1F\x8B\x08"sv, "application/gzip"},
    Signature{"7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{"Rar!\x1A\x07\x00"sv, "application/vnd.rar"},
    Signature{"Rar!\x1A\x07\x01\x00"sv, "application/vnd.rar"},
    Signature{"\xFD" "7zXZ\x00"sv, "application/x-xz"},
    Signature{"BZh"sv, "application/x-bzip2"},
    Signature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "application/x-ole-storage"},
    Signature{"\x00" "asm"sv, "application/wasm"},
};

// The bytes that some leading signature starts with: content starting with any other byte skips
// the whole list.
constexpr std::array<bool, 256> leading_first_bytes = [] {
    std::array<bool, 256> first{};
    for (const Signature& signature : leading_signatures) first[static_cast<std::uint8_t>(signature.magic.front())] = true;
    return first;
}();

// RIFF containers name their form at offset 8.
std::optional<std::string_view> riff_type(std::string_view bytes) {
    if (!has_at(bytes, 0, "RIFF")) return std::nullopt;
    if (has_at(bytes, 8, "WEBP")) return "image/webp";
    if (has_at(bytes, 8, "WAVE")) return "audio/wav";
    return std::nullopt;
}

// ISO base media files (MP4, HEIF, AVIF) start with an "ftyp" box whose major brand says what they hold.
std::optional<std::string_view> iso_media_type(std::string_view bytes) {
    if (!has_at(bytes, 4, "ftyp") || bytes.size() < 12) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> brands{{
        {"avif", "image/avif"}, {"avis", "image/avif"},
        {"heic", "image/heic"}, {"heix", "image/heic"}, {"hevc", "image/heic"}, {"hevx", "image/heic"},
        {"mif1", "image/heif"}, {"msf1", "image/heif"}, {"heim", "image/heif"}, {"heis", "image/heif"},
        {"isom", "video/mp4"}, {"iso2", "video/mp4"}, {"iso4", "video/mp4"}, {"iso5", "video/mp4"},
        {"iso6", "video/mp4"}, {"mp41", "video/mp4"}, {"mp42", "video/mp4"}, {"avc1", "video/mp4"},
        {"dash", "video/mp4"}, {"mmp4", "video/mp4"}, {"MSNV", "video/mp4"}, {"M4V ", "video/mp4"},
        {"M4A ", "audio/mp4"}, {"M4B ", "audio/mp4"}, {"qt  ", "video/quicktime"}, {"3gp4", "video/3gpp"},
    }};
    const std::string_view brand = bytes.substr(8, 4);
    for (const auto& [name, type] : brands) {
        if (brand == name) return type;
    }
    return std::nullopt;
}

// EBML header; WebM declares its document type near the start.
std::optional<std::string_view> matroska_type(std::string_view bytes) {
    if (!has_at(bytes, 0, "\x1A\x45\xDF\xA3")) return std::nullopt;
    return bytes.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
}

// "BM" alone is too short a mark (a text may begin with it), so the file header's reserved bytes and
// the size of the bitmap header that follows are checked as well.
bool is_bmp(std::string_view bytes) {
    if (!has_at(bytes, 0, "BM") || bytes.size() < 18) return false;
    if (u32_le_at(bytes, 6) != 0) return false;
    const std::uint32_t header_size = u32_le_at(bytes, 14);
    return header_size == 12 || header_size == 40 || header_size == 52 || header_size == 56 || header_size == 64 ||
           header_size == 108 || header_size == 124;
}

// MPEG audio layer III frame header without an ID3 tag in front.
bool is_mp3_frame(std::string_view bytes) {
    if (bytes.size() < 2 || bytes[0] != '\xFF') return false;
    const auto second = static_cast<std::uint8_t>(bytes[1]);
    return second == 0xFB || second == 0xFA || second == 0xF3 || second == 0xF2 || second == 0xE3 || second == 0xE2;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
    }
    return true;
}

bool is_html(std::string_view text) {
    static constexpr std::array<std::string_view, 17> openings{
        "<!doctype html", "<html", "<head", "<body", "<script", "<iframe", "<h1", "<div", "<font",
        "<table", "<a", "<style", "<title", "<b", "<br", "<p", "<!--",
    };
    for (const std::string_view opening : openings) {
        if (starts_with_ignoring_case(text, opening) && text.size() > opening.size() &&
            (text[opening.size()] == ' ' || text[opening.size()] == '>')) {
            return true;
        }
    }
    return false;
}

std::optional<std::string_view> text_type(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && is_ascii_space(bytes[start])) ++start;
    const std::string_view text = bytes.substr(start);
    // Every mark below starts with "<" or "#".
    if (text.empty() || (text.front() != '<' && text.front() != '#')) return std::nullopt;
    if (is_html(text)) return "text/html";
    if (text.starts_with("<?xml")) return "text/xml";
    if (text.starts_with("#!")) return "text/x-shellscript";
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> mime_type_from_signature(std::string_view bytes) {
    if (!bytes.empty() && leading_first_bytes[static_cast<std::uint8_t>(bytes.front())]) {
        for (const Signature& signature : leading_signatures) {
            if (has_at(bytes, 0, signature.magic)) return signature.mime_type;
        }
    }
    if (auto type = riff_type(bytes)) return type;
    if (auto type = iso_media_type(bytes)) return type;
    if (auto type = matroska_type(bytes)) return type;
    if (is_bmp(bytes)) return "image/bmp";
    if (is_mp3_frame(bytes)) return "audio/mpeg";
    return text_type(bytes);
}

std::string_view mime_type_from_extension(std::string_view request_path) {
    const std::size_t dot = request_path.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? request_path : request_path.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table{{
        {"bin", "application/octet-stream"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    }};
    for (const auto& [name, type] : table) {
        if (extension == name) return type;
    }
    return "text/html";
}

std::string_view mime_type_for(std::string_view bytes, std::string_view request_path) {
    // An SVG file is text that may open like XML or HTML, so its content is not looked at.
    if (request_path.ends_with(".svg")) return mime_type_from_extension(request_path);
    const std::optional<std::string_view> recognised = mime_type_from_signature(bytes);
    if (recognised && *recognised != "text/plain") return *recognised;
    return mime_type_from_extension(request_path);
}

}  // namespace wrenholm
