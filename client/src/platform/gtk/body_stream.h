#pragma once

#include "framework/response_body.h"
#include "platform/gtk/gobject_ref.h"

typedef struct _GInputStream GInputStream;

namespace wrenholm {

// The body of an answer as a GInputStream for WebKit (or libsoup). Bytes in memory are handed over
// without a copy; a source is read as the stream is read. GIO reads such a stream on a thread of its own
// pool, never on the loop thread, so a slow disk does not stall the windows.
[[nodiscard]] GObjectRef<GInputStream> body_input_stream(ResponseBody body);

}  // namespace wrenholm
