#include "framework/json_value.h"

namespace wrenholm {

std::string to_script_json(const Json& value) {
    const std::string compact = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(compact.size());
    // These characters only ever occur inside JSON strings, where a \u escape means the same.
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '\xE2' && i + 2 < compact.size() && compact[i + 1] == '\x80' &&
                   (compact[i + 2] == '\xA8' || compact[i + 2] == '\xA9')) {
            out += compact[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace wrenholm
