#pragma once

#include <windows.h>

#include <objidl.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "framework/byte_source.h"
#include "platform/win/com_ref.h"

namespace wrenholm {

// The body of a WebView2 response read from a ByteSource as WebView2 reads it, so that a large file
// never sits whole in memory. WebView2 reads content on a thread of its own; the stream is agile, so
// those reads go straight to the source and never wait for the loop thread. It moves forward only: a
// seek answers where it stands. A read error of the source ends it with an error code.
[[nodiscard]] ComRef<IStream> make_webview2_source_stream(std::shared_ptr<ByteSource> source,
                                                          std::optional<std::uint64_t> size);

}  // namespace wrenholm
