#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace wrenholm {

// What a spoken score command may bring: the class roster and a short 16 kHz mono 16-bit PCM WAV
// recording (0.25 s to 15 s), Base64 encoded.
inline constexpr std::size_t kMaxRosterNames = 1000;
inline constexpr std::size_t kMaxRosterNameChars = 60;
inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::size_t kMinSpeechWavBytes = kWavHeaderBytes + 8000;
inline constexpr std::size_t kMaxSpeechWavBytes = kWavHeaderBytes + 480000;
// The Base64 length of 480,048 bytes: the longest text that can still hold the longest recording.
inline constexpr std::size_t kMaxSpeechWavBase64Bytes = 640064;

// 1 to 1,000 names, each of 1 to 60 Unicode characters.
[[nodiscard]] bool is_valid_roster(std::span<const std::string> names);

// A canonical WAV file and nothing else: "RIFF", "WAVEfmt ", a 16-byte PCM format chunk of one
// channel at 16,000 Hz and 16 bits, then straight away the "data" chunk, whose size is the rest of
// the file, with a file length in [kMinSpeechWavBytes, kMaxSpeechWavBytes].
[[nodiscard]] bool is_speech_wav(std::string_view file);

}  // namespace wrenholm
