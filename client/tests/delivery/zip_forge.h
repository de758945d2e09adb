#pragma once

// Builds ZIP archives byte by byte for tests, so that a test can state exactly what an archive
// claims: sizes, CRCs, flags, compression methods, names in any encoding and extra fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenholm::testing {

struct ForgedEntry {
    std::string name{};   // stored as these bytes
    std::string content{};  // the uncompressed content
    bool deflate = false;
    std::optional<std::uint16_t> method{};  // written instead of 0 (stored) or 8 (deflate)
    std::uint16_t flags = 0;              // general-purpose bits: 0 encrypted, 11 UTF-8 name
    std::optional<std::uint32_t> crc{};     // written instead of the content's CRC-32
    // Written instead of the content's size. Sizes at or above 0xFFFFFFFF go into a ZIP64 field.
    std::optional<std::uint64_t> declared_size{};
    std::string extra{};  // extra-field bytes, in both headers
    // Unix mode in the upper half, as Info-ZIP writes it; 0 picks a file or folder mode by the name.
    std::uint32_t external_attributes = 0;
};

[[nodiscard]] std::string forge_zip(const std::vector<ForgedEntry>& entries);

// The Info-ZIP Unicode Path extra field (0x7075) naming `utf8_name`, with the CRC-32 of
// `stored_name` (or a wrong one).
[[nodiscard]] std::string unicode_path_field(std::string_view stored_name, std::string_view utf8_name,
                                             bool wrong_crc = false);

[[nodiscard]] std::uint32_t crc32_of(std::string_view bytes);

// The text with ASCII small letters raised, for digests written in capitals.
[[nodiscard]] inline std::string lowercase_to_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace wrenholm::testing
