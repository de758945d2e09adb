// The checks of a spoken score command: the Base64 text of the recording, the recording as a
// canonical 16 kHz mono 16-bit WAV, and the class roster. The input is either the recording itself
// (then also its Base64 text), roster names one a line after a leading "R", or after a leading "P"
// a 44-byte header padded with silence to the length its data chunk claims, so that recordings of
// every allowed length are tried without inputs that large.

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/utf8.h"
#include "companions/speech_input.h"
#include "fuzz_support.h"

using namespace wrenholm;

namespace {

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

void check_wav(std::string_view file) {
    if (!is_speech_wav(file)) return;
    FUZZ_CHECK(file.size() >= kMinSpeechWavBytes && file.size() <= kMaxSpeechWavBytes);
    FUZZ_CHECK(file.substr(0, 4) == "RIFF" && file.substr(8, 8) == "WAVEfmt ");
    // The RIFF chunk size, byte rate and block align are not judged: recorders disagree on them.
    FUZZ_CHECK(le32(file, 24) == 16000);
    FUZZ_CHECK(file.substr(36, 4) == "data" && le32(file, 40) == file.size() - kWavHeaderBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (!text.empty() && text.front() == 'R') {
        std::vector<std::string> names;
        std::size_t start = 1;
        while (start <= text.size()) {
            const auto end = std::min(text.find('\n', start), text.size());
            names.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        if (is_valid_roster(names)) {
            FUZZ_CHECK(!names.empty() && names.size() <= kMaxRosterNames);
            for (const auto& name : names) FUZZ_CHECK(!name.empty() && is_valid_utf8(name));
        }
        return 0;
    }
    if (!text.empty() && text.front() == 'P' && text.size() >= 1 + kWavHeaderBytes) {
        std::string file(text.substr(1, kWavHeaderBytes));
        const std::size_t claimed = std::min<std::size_t>(le32(file, 40), kMaxSpeechWavBytes);
        file.append(claimed, '\0');
        file.append(text.substr(1 + kWavHeaderBytes));
        check_wav(file);
        return 0;
    }
    check_wav(text);
    // Decoding: what decodes is what encodes back to the same text, and the other way round.
    if (const auto decoded = base64_decode(text)) {
        FUZZ_CHECK(base64_encode(*decoded) == text);
        check_wav(*decoded);
    }
    const auto encoded = base64_encode(text);
    const auto back = base64_decode(encoded);
    FUZZ_CHECK(back.has_value() && *back == text);
    return 0;
}
