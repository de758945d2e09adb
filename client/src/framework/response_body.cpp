/*
 * Reads a whole body under a size cap. Bytes held in memory are checked at once; a source is
 * drained in 64 KiB pieces until a read returns zero.
 */
#include "framework/response_body.h"

#include <array>
#include <span>
#include <string>

namespace wrenholm {

Result<std::string> ResponseBody::read_all(std::size_t limit) const {
    if (!source_) {
        if (bytes_.size() > limit) return fail("the body is larger than " + std::to_string(limit) + " bytes");
        return bytes_;
    }
    std::string whole;
    std::array<char, 64 * 1024> piece{};
    for (;;) {
        auto count = WRENHOLM_TRY_TAKE(source_->read(std::span<char>(piece)));
        if (count == 0) return whole;
        // The check uses subtraction, which cannot wrap because whole.size() never exceeds limit.
        if (count > limit - whole.size()) return fail("the body is larger than " + std::to_string(limit) + " bytes");
        whole.append(piece.data(), count);
    }
}

}  // namespace wrenholm
