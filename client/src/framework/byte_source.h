#pragma once

#include <cstddef>
#include <span>

#include "base/result.h"

namespace wrenholm {

// Bytes that arrive in pieces: a file being read, a response body being streamed.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to buffer.size() bytes; 0 at the end; an error text when reading fails.
    [[nodiscard]] virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

}  // namespace wrenholm
