#pragma once

#include <cstdint>
#include <optional>

#include "framework/webview.h"
#include "platform/gtk/gobject_ref.h"

typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _SoupMessageHeaders SoupMessageHeaders;
typedef struct _GInputStream GInputStream;
typedef struct _GCancellable GCancellable;

namespace wrenholm {

// A cancellable of one operation that is also cancelled when the proxy stops.
class LinkedCancellable {
public:
    explicit LinkedCancellable(GCancellable* stop);
    ~LinkedCancellable();
    LinkedCancellable(const LinkedCancellable&) = delete;
    LinkedCancellable& operator=(const LinkedCancellable&) = delete;

    [[nodiscard]] GCancellable* get() const { return own_.get(); }
    void cancel() const;

private:
    GObjectRef<GCancellable> own_;
    GObjectRef<GCancellable> stop_;
    unsigned long handler_ = 0;
};

// Whether a header belongs to one connection only (RFC 9110 7.6.1), so that a proxy never passes it on.
[[nodiscard]] bool is_hop_by_hop_header(const char* name);

// Copies headers that are not hop-by-hop, nor Content-Length (the sender sets that from the body).
void copy_end_to_end_headers(SoupMessageHeaders* from, SoupMessageHeaders* to);

// Sends a response on a paused server message and resumes it. The body is read from `body` as the
// peer takes it (the next read waits until the previous piece was written), with Content-Length when
// `length` is known and chunked otherwise. A read error closes the connection, so the peer sees a
// cut-off body instead of a short one. `stop` cancels the reading. Proxy thread.
void send_streamed_response(SoupServerMessage* msg, GInputStream* body, std::optional<std::uint64_t> length,
                            GCancellable* stop);

// Sends an answer of the resource handler on a paused server message and resumes it.
void send_resource_answer(SoupServerMessage* msg, WebResourceResponse answer, GCancellable* stop);

// Sends a short plain-text error response on a paused (or not yet answered) server message.
void send_proxy_error(SoupServerMessage* msg, unsigned status, const char* text);

}  // namespace wrenholm
