#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "framework/byte_source.h"

namespace wrenholm {

// The body of an answer to a web view: bytes held in memory, or a source that the web view reads as it
// sends the body on, so that a large file is never held whole (FileSystem::open_read gives one). A
// source is read once, by whoever answers the request, on whichever thread that is. Copies share it.
class ResponseBody {
public:
    ResponseBody() = default;
    ResponseBody(std::string bytes) : bytes_(std::move(bytes)) {}  // NOLINT: bytes are the usual body
    ResponseBody(const char* bytes) : bytes_(bytes) {}             // NOLINT
    // A source of `size` bytes, when the size is known (it becomes the Content-Length).
    ResponseBody(std::shared_ptr<ByteSource> source, std::optional<std::uint64_t> size)
        : source_(std::move(source)), size_(size) {}

    // Bytes that are a body even when there are none: a web view that tells a body of no bytes from no
    // body at all is given the former.
    [[nodiscard]] static ResponseBody kept_even_if_empty(std::string bytes) {
        ResponseBody body(std::move(bytes));
        body.kept_when_empty_ = true;
        return body;
    }

    [[nodiscard]] bool streams() const { return source_ != nullptr; }
    [[nodiscard]] bool kept_when_empty() const { return kept_when_empty_; }
    // The bytes of a body held in memory; empty for a source.
    [[nodiscard]] const std::string& bytes() const { return bytes_; }
    // Moves the bytes out (a body about to be handed on).
    [[nodiscard]] std::string take_bytes() { return std::move(bytes_); }
    [[nodiscard]] const std::shared_ptr<ByteSource>& source() const { return source_; }
    // The length when it is known beforehand.
    [[nodiscard]] std::optional<std::uint64_t> size() const { return source_ ? size_ : std::optional(std::uint64_t{bytes_.size()}); }

    // The whole body: the bytes, or the source read to its end; more than `limit` bytes is an error.
    [[nodiscard]] Result<std::string> read_all(std::size_t limit) const;

    friend bool operator==(const ResponseBody& body, std::string_view text) {
        return !body.streams() && body.bytes_ == text;
    }

private:
    std::string bytes_;
    std::shared_ptr<ByteSource> source_;
    std::optional<std::uint64_t> size_;
    bool kept_when_empty_ = false;
};

}  // namespace wrenholm
