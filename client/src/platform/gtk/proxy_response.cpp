#include "platform/gtk/proxy_response.h"

#include <libsoup/soup.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/body_stream.h"
#include "platform/gtk/gobject_ref.h"

namespace wrenholm {
namespace {

constexpr gsize kPieceSize = 64 * 1024;

// One response body on its way from a stream to the peer. It owns itself, and one party holds it at a
// time: a read while one runs, else the message's signals. It goes when the body is done, when the
// message finishes early (the peer left), or when a read fails.
class BodyPump {
public:
    BodyPump(SoupServerMessage* msg, GInputStream* body, GCancellable* stop)
        : msg_(GObjectRef<SoupServerMessage>::retain(msg)),
          body_(GObjectRef<GInputStream>::retain(body)),
          cancel_(stop) {
        wrote_chunk_ = connect_signal(msg, "wrote-chunk", on_wrote_chunk, this);
        finished_ = connect_signal(msg, "finished", on_finished, this);
    }

    void read_next() {
        reading_ = true;
        g_input_stream_read_bytes_async(body_.get(), kPieceSize, G_PRIORITY_DEFAULT, cancel_.get(), on_read, this);
    }

private:
    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<BodyPump> self(static_cast<BodyPump*>(data));
        self->reading_ = false;
        GError* failure = nullptr;
        const GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &failure));
        const GErrorOwner error(failure);
        if (self->done_) return;
        SoupMessageBody* body = soup_server_message_get_response_body(self->msg_.get());
        if (!bytes) {
            self->cut_off();
            return;
        }
        if (g_bytes_get_size(bytes.get()) == 0) {
            soup_message_body_complete(body);
            self->finish_sending();
            return;
        }
        soup_message_body_append_bytes(body, bytes.get());
        // The message's signals hold the pump until this piece is written.
        SoupServerMessage* msg = self.release()->msg_.get();
        soup_server_message_unpause(msg);
    }

    static void on_wrote_chunk(SoupServerMessage*, gpointer data) {
        auto* self = static_cast<BodyPump*>(data);
        if (!self->done_ && !self->reading_) self->read_next();
    }

    static void on_finished(SoupServerMessage*, gpointer data) {
        auto* self = static_cast<BodyPump*>(data);
        self->done_ = true;
        self->disconnect();
        if (self->reading_) {
            self->cancel_.cancel();  // the read holds the pump and ends it
            return;
        }
        const std::unique_ptr<BodyPump> owned(self);
    }

    void disconnect() {
        wrote_chunk_.disconnect();
        finished_.disconnect();
    }

    // The body is complete: the message writes out what it holds and finishes on its own.
    void finish_sending() {
        done_ = true;
        disconnect();
        soup_server_message_unpause(msg_.get());
    }

    // The body could not be read to its end: the connection goes, so that the peer cannot take the
    // part it got for the whole.
    void cut_off() {
        done_ = true;
        disconnect();
        if (const auto stream = GObjectRef<GIOStream>::adopt(soup_server_message_steal_connection(msg_.get()))) {
            g_io_stream_close(stream.get(), nullptr, nullptr);
        }
    }

    GObjectRef<SoupServerMessage> msg_;
    GObjectRef<GInputStream> body_;
    LinkedCancellable cancel_;
    SignalConnection wrote_chunk_;
    SignalConnection finished_;
    bool reading_ = false;
    bool done_ = false;
};

constexpr std::array kHopByHop = {"Connection",          "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
                                  "Proxy-Connection",    "TE",         "Trailer",            "Transfer-Encoding",
                                  "Upgrade"};

bool method_has_no_response_body(SoupServerMessage* msg, unsigned status) {
    return soup_server_message_get_method(msg) == SOUP_METHOD_HEAD || status == SOUP_STATUS_NO_CONTENT ||
           status == SOUP_STATUS_NOT_MODIFIED || (status >= 100 && status < 200);
}

// A body already in memory goes out whole with its length, without being read back through a stream
// piece by piece (each piece a turn of the proxy's loop). The bytes are handed over, not copied.
void send_held_body(SoupServerMessage* msg, std::string bytes) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // As for a streamed body: the server never cuts a full answer into a range.
    soup_message_body_set_accumulate(body, FALSE);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(bytes.size()));
    auto held = std::make_unique<std::string>(std::move(bytes));
    const GBytesPtr piece(g_bytes_new_with_free_func(held->data(), held->size(),
                                                     [](void* data) { delete static_cast<std::string*>(data); }, held.get()));
    static_cast<void>(held.release());  // the bytes own it now
    soup_message_body_append_bytes(body, piece.get());
    soup_message_body_complete(body);
    soup_server_message_unpause(msg);
}

}  // namespace

LinkedCancellable::LinkedCancellable(GCancellable* stop)
    : own_(GObjectRef<GCancellable>::adopt(g_cancellable_new())), stop_(GObjectRef<GCancellable>::retain(stop)) {
    if (stop_) {
        handler_ = g_cancellable_connect(stop_.get(), G_CALLBACK(+[](GCancellable*, gpointer own) {
                                             g_cancellable_cancel(G_CANCELLABLE(own));
                                         }),
                                         own_.get(), nullptr);
    }
}

LinkedCancellable::~LinkedCancellable() {
    if (stop_) g_cancellable_disconnect(stop_.get(), handler_);
}

void LinkedCancellable::cancel() const { g_cancellable_cancel(own_.get()); }

bool is_hop_by_hop_header(const char* name) {
    for (const char* hop : kHopByHop) {
        if (g_ascii_strcasecmp(name, hop) == 0) return true;
    }
    return false;
}

void copy_end_to_end_headers(SoupMessageHeaders* from, SoupMessageHeaders* to) {
    // Headers that the Connection header names are hop-by-hop too.
    const char* connection = soup_message_headers_get_list(from, "Connection");
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, from);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        if (is_hop_by_hop_header(name) || g_ascii_strcasecmp(name, "Content-Length") == 0) continue;
        if (connection != nullptr && soup_header_contains(connection, name)) continue;
        soup_message_headers_append(to, name, value);
    }
}

void send_streamed_response(SoupServerMessage* msg, GInputStream* body, std::optional<std::uint64_t> length,
                            GCancellable* stop) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    SoupMessageBody* response_body = soup_server_message_get_response_body(msg);
    // Pieces are dropped once written, and a full answer is never cut into a range by the server.
    soup_message_body_set_accumulate(response_body, FALSE);
    const unsigned status = soup_server_message_get_status(msg);
    if (method_has_no_response_body(msg, status) || body == nullptr) {
        if (length && soup_server_message_get_method(msg) == SOUP_METHOD_HEAD) {
            soup_message_headers_set_content_length(headers, static_cast<goffset>(*length));
        } else if (!method_has_no_response_body(msg, status)) {
            soup_message_headers_set_content_length(headers, 0);
        }
        soup_message_body_complete(response_body);
        soup_server_message_unpause(msg);
        return;
    }
    if (length) {
        soup_message_headers_set_content_length(headers, static_cast<goffset>(*length));
    } else {
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    }
    std::make_unique<BodyPump>(msg, body, stop).release()->read_next();  // the read holds it now
    soup_server_message_unpause(msg);
}

void send_resource_answer(SoupServerMessage* msg, WebResourceResponse answer, GCancellable* stop) {
    const auto status = static_cast<unsigned>(answer.status);
    soup_server_message_set_status(msg, status, answer.reason.empty() ? nullptr : answer.reason.c_str());
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    std::optional<std::uint64_t> declared_length;
    for (const auto& [name_text, value_text] : answer.headers) {
        // soup takes NUL-ended texts; a header text may be a view.
        const std::string name = name_text.str();
        const std::string value = value_text.str();
        if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) {
            guint64 parsed = 0;
            if (g_ascii_string_to_unsigned(value.c_str(), 10, 0, G_MAXINT64, &parsed, nullptr)) declared_length = parsed;
            continue;
        }
        if (is_hop_by_hop_header(name.c_str())) continue;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // A HEAD answer keeps the length it declares; any other takes the length of the body it carries.
    if (soup_server_message_get_method(msg) == SOUP_METHOD_HEAD) {
        send_streamed_response(msg, nullptr, declared_length, stop);
        return;
    }
    const auto length = answer.body.size();
    if (!answer.body.streams() && answer.body.bytes().empty()) {
        send_streamed_response(msg, nullptr, std::nullopt, stop);
        return;
    }
    if (!answer.body.streams() && !method_has_no_response_body(msg, status)) {
        send_held_body(msg, answer.body.take_bytes());
        return;
    }
    auto stream = body_input_stream(std::move(answer.body));
    send_streamed_response(msg, stream.get(), length, stop);
}

void send_proxy_error(SoupServerMessage* msg, unsigned status, const char* text) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Connection", "close");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text, std::strlen(text));
    soup_server_message_unpause(msg);
}

}  // namespace wrenholm
