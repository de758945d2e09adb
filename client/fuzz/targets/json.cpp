// The strict JSON reader: whatever it accepts, its writers write back in a form it reads again as
// the same document, and writing that again gives the same text.

#include "base/json.h"
#include "fuzz_support.h"

using namespace wrenholm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = parse_json_strict(fuzz::as_text(data, size));
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().message.empty());
        return 0;
    }
    const std::string compact = to_json_compact(*parsed);
    const auto again = parse_json_strict(compact);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *parsed);
    FUZZ_CHECK(to_json_compact(*again) == compact);

    const auto pretty = parse_json_strict(to_json_pretty(*parsed));
    FUZZ_CHECK(pretty.has_value() && *pretty == *parsed);

    const std::string script_safe = to_json_compact_script_safe(*parsed);
    FUZZ_CHECK(script_safe.find('<') == std::string::npos);
    FUZZ_CHECK(script_safe.find("\xE2\x80\xA8") == std::string::npos);
    FUZZ_CHECK(script_safe.find("\xE2\x80\xA9") == std::string::npos);
    const auto from_script = parse_json_strict(script_safe);
    FUZZ_CHECK(from_script.has_value() && *from_script == *parsed);
    return 0;
}
