/*
 * Checks the two input checks that run before any recogniser starts. is_valid_roster takes 1 to
 * 1,000 names, each 1 to 60 characters counted as characters, not bytes. is_speech_wav takes only
 * a canonical 44-byte-header mono PCM WAV whose size falls within fixed bounds.
 */
#include "companions/speech_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companions/speech_wav.h"
#include "test_inputs.h"

namespace wrenholm {
namespace {

TEST(SpeechInput, RosterHoldsOneToAThousandNamesOfOneToSixtyCharacters) {
    struct Case {
        std::string what;
        std::vector<std::string> names;
        bool valid;
    };
    // The 60-character rows are 60, 180 and 240 bytes long, and all of them pass, so the length
    // limit counts characters.
    const std::vector<Case> cases = {
        {"one name", {"张小明"}, true},
        {"1,000 names", std::vector<std::string>(1000, "李"), true},
        {"1,001 names", std::vector<std::string>(1001, "李"), false},
        {"no names", {}, false},
        {"60 Chinese characters (180 bytes)", {repeat("明", 60)}, true},
        {"61 Chinese characters", {repeat("明", 61)}, false},
        {"60 ASCII letters", {repeat("a", 60)}, true},
        {"60 characters outside the BMP", {repeat("\xF0\x9F\x98\x80", 60)}, true},
        {"an empty name among others", {"张小明", "", "王芳"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_valid_roster(c.names), c.valid);
    }
}

TEST(SpeechInput, RecordingIsOnlyTheCanonicalShortMonoWav) {
    using testing::make_wav;
    using testing::WavLayout;
    struct Case {
        std::string what;
        std::string file;
        bool valid;
    };
    // 8,044 is a 44-byte header plus 8,000 data bytes; read as 0.25 s, that is 32,000 bytes a
    // second, so 480,044 bytes is 15 s. Each bound is exact to the byte.
    const std::vector<Case> cases = {
        {"8,044 bytes (0.25 s)", make_wav({.file_bytes = 8044}), true},
        {"8,043 bytes", make_wav({.file_bytes = 8043}), false},
        {"480,044 bytes (15 s)", make_wav({.file_bytes = 480044}), true},
        {"480,045 bytes", make_wav({.file_bytes = 480045}), false},
        {"stereo", make_wav({.channels = 2}), false},
        {"8-bit", make_wav({.bits = 8}), false},
        {"44.1 kHz", make_wav({.sample_rate = 44100}), false},
        {"not PCM (IEEE float)", make_wav({.format = 3}), false},
        {"a format chunk of 18 bytes", make_wav({.format_chunk_bytes = 18}), false},
        {"a chunk between fmt and data", make_wav({.chunk_before_data = 26}), false},
        {"data size one short of the file", make_wav({.data_size_error = -1}), false},
        {"data size one past the file", make_wav({.data_size_error = 1}), false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_speech_wav(c.file), c.valid);
    }
    // The "RIFF" tag at offset 0 and the "WAVE" tag at offset 8 are checked separately.
    std::string not_riff = make_wav();
    not_riff.replace(0, 4, "RIFX");
    EXPECT_FALSE(is_speech_wav(not_riff));
    std::string not_wave = make_wav();
    not_wave.replace(8, 4, "AVI ");
    EXPECT_FALSE(is_speech_wav(not_wave));
}

}  // namespace
}  // namespace wrenholm
