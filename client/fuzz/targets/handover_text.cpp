// The Windows single-instance window's hand-over text (platform/win/handover_text), as a later launch
// of any version of the client sends it with WM_COPYDATA. Whatever arrives decodes, and encodes back to
// the text it was read from: up to the first NUL, then the one NUL the format ends with. And the input,
// cut into fields at NUL bytes with its bars left out (the format has no escape for them), makes a
// hand-over that survives the trip through the text unchanged.

#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "platform/win/handover_text.h"

using namespace wrenholm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const LaunchArguments decoded = decode_handover_text(bytes);
    const std::string_view read = bytes.substr(0, bytes.find('\0'));
    FUZZ_CHECK(encode_handover_text(decoded) == std::string(read) + '\0');
    FUZZ_CHECK(decoded.args.size() == static_cast<std::size_t>(std::ranges::count(read, '|')));

    LaunchArguments built;
    bool first = true;
    for (std::size_t start = 0; start <= bytes.size();) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        std::string field(bytes.substr(start, end - start));
        std::erase(field, '|');
        if (first) {
            built.cwd = std::move(field);
            first = false;
        } else {
            built.args.push_back(std::move(field));
        }
        start = end + 1;
    }
    const std::string text = encode_handover_text(built);
    FUZZ_CHECK(!text.empty() && text.back() == '\0' && text.find('\0') == text.size() - 1);
    FUZZ_CHECK(decode_handover_text(text) == built);
    return 0;
}
