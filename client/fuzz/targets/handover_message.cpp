// The single-instance hand-over message. A message that decodes encodes back to the same bytes
// (there is one form per hand-over); and the input, cut into fields at NUL bytes, makes a hand-over
// that survives the trip through the wire form unchanged.

#include "fuzz_support.h"
#include "platform/posix/handover_message.h"

using namespace wrenholm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    if (const auto decoded = decode_handover(bytes)) {
        const auto encoded = encode_handover(*decoded);
        FUZZ_CHECK(encoded.has_value() && *encoded == bytes);
    }

    Handover built;
    std::size_t start = 0;
    bool first = true;
    while (start <= bytes.size()) {
        const auto end = std::min(bytes.find('\0', start), bytes.size());
        const std::string field(bytes.substr(start, end - start));
        if (first) {
            built.cwd = field;
            first = false;
        } else {
            built.args.push_back(field);
        }
        start = end + 1;
    }
    const auto encoded = encode_handover(built);
    FUZZ_CHECK(encoded.has_value());
    FUZZ_CHECK(encoded->size() <= kMaxHandoverBytes);
    const auto decoded = decode_handover(*encoded);
    FUZZ_CHECK(decoded.has_value() && *decoded == built);
    // A cut message is never taken for a whole one.
    if (!encoded->empty()) FUZZ_CHECK(!decode_handover(std::string_view(*encoded).substr(0, encoded->size() - 1)));
    return 0;
}
