#include "platform/gtk/body_stream.h"

#include <gio/gio.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace {

// A GInputStream over a ByteSource. Only the blocking read and close are implemented: GIO runs them on
// its worker threads for asynchronous readers. GLib makes and frees the instance's memory, so the member
// that holds the source is made in init and goes in finalize; close lets go of the source before.
struct WrenholmSourceStream {
    GInputStream parent;
    std::shared_ptr<wrenholm::ByteSource> source;  // empty once closed
};

struct WrenholmSourceStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(WrenholmSourceStream, wrenholm_source_stream, G_TYPE_INPUT_STREAM)

gssize source_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                          GError** error) {
    auto* self = reinterpret_cast<WrenholmSourceStream*>(stream);
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    if (!self->source) return 0;
    const gsize wanted = std::min<gsize>(count, static_cast<gsize>(std::numeric_limits<gssize>::max()));
    wrenholm::Result<std::size_t> got = wrenholm::fail("the body could not be read");
    try {
        got = self->source->read(std::span<char>(static_cast<char*>(buffer), wanted));
    } catch (...) {
    }
    if (!got) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().message.c_str());
        return -1;
    }
    return static_cast<gssize>(*got);
}

gboolean source_stream_close(GInputStream* stream, GCancellable*, GError**) {
    reinterpret_cast<WrenholmSourceStream*>(stream)->source.reset();
    return TRUE;
}

void source_stream_finalize(GObject* object) {
    std::destroy_at(&reinterpret_cast<WrenholmSourceStream*>(object)->source);
    G_OBJECT_CLASS(wrenholm_source_stream_parent_class)->finalize(object);
}

void wrenholm_source_stream_class_init(WrenholmSourceStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = source_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = source_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = source_stream_close;
}

void wrenholm_source_stream_init(WrenholmSourceStream* self) { std::construct_at(&self->source); }

}  // namespace

namespace wrenholm {

GObjectRef<GInputStream> body_input_stream(ResponseBody body) {
    if (body.streams()) {
        auto stream =
            GObjectRef<GInputStream>::adopt(G_INPUT_STREAM(g_object_new(wrenholm_source_stream_get_type(), nullptr)));
        reinterpret_cast<WrenholmSourceStream*>(stream.get())->source = body.source();
        return stream;
    }
    auto held = std::make_unique<std::string>(body.take_bytes());
    const GBytesPtr bytes(g_bytes_new_with_free_func(
        held->data(), held->size(), [](void* data) { delete static_cast<std::string*>(data); }, held.get()));
    static_cast<void>(held.release());  // the bytes own it now
    return GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
}

}  // namespace wrenholm
