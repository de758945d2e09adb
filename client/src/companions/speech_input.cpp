/*
 * Checks the inputs of a spoken score command. A roster is checked for size, UTF-8 and name
 * lengths. A WAV file must have the exact canonical 44-byte header, read at fixed offsets.
 */
#include "companions/speech_input.h"

#include <cstdint>

#include "base/utf8.h"

namespace wrenholm {
namespace {

// Reads `width` bytes starting at `at`, last byte first, so the bytes 80 3E 00 00 give 16000.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

}  // namespace

bool is_valid_roster(std::span<const std::string> names) {
    if (names.empty() || names.size() > kMaxRosterNames) return false;
    for (const std::string& name : names) {
        if (name.empty() || !is_valid_utf8(name) || code_point_count(name) > kMaxRosterNameChars) return false;
    }
    return true;
}

bool is_speech_wav(std::string_view file) {
    // The minimum size of 8044 bytes is checked first, so every fixed offset up to 44 lies inside
    // the file.
    if (file.size() < kMinSpeechWavBytes || file.size() > kMaxSpeechWavBytes) return false;
    // The chunk size (4), byte rate (28) and block align (32) are not looked at.
    return file.substr(0, 4) == "RIFF" && file.substr(8, 8) == "WAVEfmt " && little_endian(file, 16, 4) == 16 &&
           little_endian(file, 20, 2) == 1 && little_endian(file, 22, 2) == 1 &&
           little_endian(file, 24, 4) == 16000 && little_endian(file, 34, 2) == 16 && file.substr(36, 4) == "data" &&
           little_endian(file, 40, 4) == file.size() - kWavHeaderBytes;
}

}  // namespace wrenholm
