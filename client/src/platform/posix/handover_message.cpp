/*
 * Converts a Handover to and from its length-prefixed wire form. encode_handover works out the
 * exact size first so an oversized message is refused before anything is built. decode_handover
 * checks the same bounds and accepts only a message consumed to its last byte. put_u32 and
 * take_u32 keep every integer little-endian.
 */
#include "platform/posix/handover_message.h"

#include <cstdint>

namespace wrenholm {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        // The lowest byte comes first, so 0x01020304 is written as 04 03 02 01.
        out.push_back(static_cast<char>((value >> shift) & 0xFFU));
    }
}

// Reads a u32 at the cursor and advances it; false when fewer than four bytes remain.
bool take_u32(std::string_view& rest, std::uint32_t& value) {
    if (rest.size() < 4) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast through unsigned char keeps bytes of 0x80 and above from being sign-extended
        // into the higher bits.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
    }
    rest.remove_prefix(4);
    return true;
}

}  // namespace

Result<std::string> encode_handover(const Handover& handover) {
    // The size is 1 magic byte, plus a 4-byte count, plus a length and bytes for the cwd and for
    // each argument. For cwd "/tmp" and args {"app"} that is 1+4+4+4+4+3 = 20. Refusing anything
    // over kMaxHandoverBytes also keeps every later u32 cast exact.
    std::size_t size = 1 + 4 + 4 + handover.cwd.size();
    for (const auto& arg : handover.args) {
        size += 4 + arg.size();
    }
    if (size > kMaxHandoverBytes) {
        return fail("the arguments are too long to hand over to the running client");
    }
    std::string out;
    out.reserve(size);
    out.push_back(static_cast<char>(kHandoverMagic));
    // The count includes the working directory, so it is always at least 1.
    put_u32(out, static_cast<std::uint32_t>(handover.args.size() + 1));
    put_u32(out, static_cast<std::uint32_t>(handover.cwd.size()));
    out += handover.cwd;
    for (const auto& arg : handover.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    return out;
}

Result<Handover> decode_handover(std::string_view bytes) {
    if (bytes.size() > kMaxHandoverBytes) {
        return fail("hand-over message too large");
    }
    if (bytes.empty() || static_cast<unsigned char>(bytes.front()) != kHandoverMagic) {
        return fail("not a hand-over message");
    }
    std::string_view rest = bytes.substr(1);
    std::uint32_t count = 0;
    if (!take_u32(rest, count) || count == 0) {
        return fail("hand-over message without a working directory");
    }
    // Each field takes at least its length, which bounds the count before anything is reserved.
    if (count > rest.size() / 4) {
        return fail("hand-over message truncated");
    }
    Handover handover;
    // count - 1 cannot wrap, since a count of zero was refused above.
    handover.args.reserve(count - 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        // A length that runs past the remaining bytes fails before any copy is made.
        if (!take_u32(rest, length) || length > rest.size()) {
            return fail("hand-over message truncated");
        }
        std::string field(rest.substr(0, length));
        rest.remove_prefix(length);
        if (i == 0) {
            handover.cwd = std::move(field);
        } else {
            handover.args.push_back(std::move(field));
        }
    }
    // Bytes left over after the last field make the whole message invalid instead of being
    // ignored.
    if (!rest.empty()) {
        return fail("hand-over message has trailing bytes");
    }
    return handover;
}

}  // namespace wrenholm
