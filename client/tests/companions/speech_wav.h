#pragma once

// Recordings for the speech tests, built in code: a canonical 16 kHz mono 16-bit PCM WAV file of a
// given length, and the ways a file can differ from it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace wrenholm::testing {

struct WavLayout {
    std::size_t file_bytes = 44 + 32000;  // one second
    std::uint16_t format = 1;
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;
    std::uint16_t bits = 16;
    std::uint32_t format_chunk_bytes = 16;
    // A chunk of this many bytes (plus its 8-byte head) between "fmt " and "data"; 0: none.
    std::size_t chunk_before_data = 0;
    // Added to the data size that the file states.
    long data_size_error = 0;
};

inline void put_le(std::string& file, std::size_t at, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::string make_wav(const WavLayout& layout = {}) {
    std::string file(layout.file_bytes, '\0');
    file.replace(0, 4, "RIFF");
    put_le(file, 4, static_cast<std::uint32_t>(layout.file_bytes - 8), 4);
    file.replace(8, 8, "WAVEfmt ");
    put_le(file, 16, layout.format_chunk_bytes, 4);
    put_le(file, 20, layout.format, 2);
    put_le(file, 22, layout.channels, 2);
    put_le(file, 24, layout.sample_rate, 4);
    put_le(file, 28, layout.sample_rate * layout.channels * layout.bits / 8, 4);
    put_le(file, 32, static_cast<std::uint32_t>(layout.channels * layout.bits / 8), 2);
    put_le(file, 34, layout.bits, 2);
    std::size_t data_at = 36;
    if (layout.chunk_before_data > 0) {
        file.replace(36, 4, "LIST");
        put_le(file, 40, static_cast<std::uint32_t>(layout.chunk_before_data), 4);
        data_at = 44 + layout.chunk_before_data;
    }
    file.replace(data_at, 4, "data");
    const long data_size = static_cast<long>(layout.file_bytes - data_at - 8) + layout.data_size_error;
    put_le(file, data_at + 4, static_cast<std::uint32_t>(data_size), 4);
    // A quiet ramp, so that the samples are not all zero.
    for (std::size_t at = data_at + 8; at < file.size(); ++at) file[at] = static_cast<char>(at % 7);
    return file;
}

}  // namespace wrenholm::testing
