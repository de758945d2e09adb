#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenholm {

// What a later launch hands to the running client: its working directory and its arguments (program
// path first). Every field is raw bytes: it may be empty, hold any byte and need not be UTF-8.
struct Handover {
    std::string cwd;
    std::vector<std::string> args;

    friend bool operator==(const Handover&, const Handover&) = default;
};

// Wire form: one magic byte (which also names the version), a little-endian u32 count of fields,
// then each field as a little-endian u32 length and its bytes; the working directory comes first,
// then the arguments in order. Lengths make every byte value safe inside a field, so no argument
// can be split or joined on the way.
inline constexpr unsigned char kHandoverMagic = 0xB1;
// A hand-over larger than this is refused on both ends.
inline constexpr std::size_t kMaxHandoverBytes = std::size_t{1} << 20;

Result<std::string> encode_handover(const Handover& handover);
// Accepts exactly one complete message: wrong magic, a length that runs past the end, trailing
// bytes or an oversized message are errors.
Result<Handover> decode_handover(std::string_view bytes);

}  // namespace wrenholm
