/*
 * Forwards the plain requests the proxy received to their hosts and streams each answer back.
 * UpstreamSessions::make builds one trust store, a default session and one session per test-mapped
 * host. forward_upstream picks a session by host, copies the request's end-to-end headers and body
 * into a new SoupMessage and sends it asynchronously, with a heap Forwarding holding the state
 * until on_sent runs. on_sent either answers 502 or copies status and headers and hands the body
 * stream to send_streamed_response; abort_all cuts off every send still under way.
 */
#include "platform/gtk/proxy_upstream.h"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <utility>

#include "platform/gtk/proxy_response.h"

namespace wrenholm {
namespace {

// Every session checks the hosts' certificates against the one trust store it is given.
GObjectRef<SoupSession> make_session(GTlsDatabase* database, GSocketConnectable* address = nullptr) {
    // With an address, every connection of the session goes to that address, while request URIs
    // keep the host's own name.
    auto session = GObjectRef<SoupSession>::adopt(address == nullptr ? soup_session_new()
                                                                     : soup_session_new_with_options("remote-connectable", address, nullptr));
    soup_session_set_tls_database(session.get(), database);
    // The page's engine asked for the encoding it can read and reads it itself.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    return session;
}

// One request on its way to the host. A peer that leaves before the host answers cancels it.
struct Forwarding {
    // `cancel` must stay declared before `finished`: the initializer of `finished` passes
    // cancel.get(), so reordering the members would hand the signal a cancellable not yet built.
    Forwarding(SoupServerMessage* msg, GObjectRef<SoupMessage> up, GCancellable* stop_all)
        : downstream(GObjectRef<SoupServerMessage>::retain(msg)),
          upstream(std::move(up)),
          stop(stop_all != nullptr ? GObjectRef<GCancellable>::retain(stop_all) : GObjectRef<GCancellable>()),
          cancel(stop_all),
          finished(connect_signal(msg, "finished", +[](SoupServerMessage*, gpointer own) {
                       g_cancellable_cancel(G_CANCELLABLE(own));
                   }, cancel.get())) {}

    GObjectRef<SoupServerMessage> downstream;
    GObjectRef<SoupMessage> upstream;
    GObjectRef<GCancellable> stop;
    LinkedCancellable cancel;
    SignalConnection finished;
};

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    // The Forwarding is freed when on_sent returns, whatever the outcome. "finished" is
    // disconnected first, so a peer that leaves while the body streams does not reach the freed
    // cancellable.
    const std::unique_ptr<Forwarding> forwarding(static_cast<Forwarding*>(data));
    forwarding->finished.disconnect();
    GError* failure = nullptr;
    const auto body = GObjectRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(source), result, &failure));
    const GErrorOwner error(failure);
    SoupServerMessage* msg = forwarding->downstream.get();
    if (!body) {
        // A cancelled send means the peer left or the proxy stopped, so nothing is written back.
        const bool stopped = g_cancellable_is_cancelled(forwarding->cancel.get());
        if (!stopped) send_proxy_error(msg, SOUP_STATUS_BAD_GATEWAY, "The host could not be reached.");
        return;
    }
    SoupMessage* upstream = forwarding->upstream.get();
    SoupMessageHeaders* up_headers = soup_message_get_response_headers(upstream);
    soup_server_message_set_status(msg, soup_message_get_status(upstream), soup_message_get_reason_phrase(upstream));
    copy_end_to_end_headers(up_headers, soup_server_message_get_response_headers(msg));
    // A length is passed only when the host declared one: with Content-Length: 512 it is 512,
    // while a chunked or close-delimited answer streams without one.
    std::optional<std::uint64_t> length;
    if (soup_message_headers_get_encoding(up_headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(up_headers));
    }
    send_streamed_response(msg, body.get(), length, forwarding->stop.get());
}

}  // namespace

Result<UpstreamSessions> UpstreamSessions::make(const std::map<std::string, std::uint16_t>& test_ports,
                                                const std::string& test_ca_file) {
    UpstreamSessions sessions;
    GError* failure = nullptr;
    auto database = GObjectRef<GTlsDatabase>::adopt(test_ca_file.empty()
                                                        ? g_tls_backend_get_default_database(g_tls_backend_get_default())
                                                        : g_tls_file_database_new(test_ca_file.c_str(), &failure));
    const GErrorOwner error(failure);
    // A test CA file that is missing or cannot be read makes make fail, rather than falling back
    // to the system store.
    if (!database) return fail(error_text(error.get(), "the trusted certificates could not be read"));
    sessions.database_ = std::move(database);
    sessions.system_ = make_session(sessions.database_.get());
    sessions.test_ports_ = test_ports;
    // The host keeps its name, which the certificate is checked against; only its port moves.
    for (const auto& [host, port] : test_ports) {
        const auto address = GObjectRef<GSocketConnectable>::adopt(g_network_address_new(host.c_str(), port));
        sessions.mapped_.emplace(host, make_session(sessions.database_.get(), address.get()));
    }
    return sessions;
}

SoupSession* UpstreamSessions::for_host(const std::string& host) const {
    const auto found = mapped_.find(host);
    // The lookup is an exact string match. Any host not in the test map, and every host when the
    // map is empty, gets the system session.
    return found == mapped_.end() ? system_.get() : found->second.get();
}

std::pair<std::string, std::uint16_t> UpstreamSessions::address_of(const std::string& host, std::uint16_t port) const {
    const auto found = test_ports_.find(host);
    if (found == test_ports_.end()) return {host, port};
    return {"127.0.0.1", found->second};
}

void UpstreamSessions::abort_all() const {
    // system_ is null on a default-constructed or moved-from instance, so it is checked before
    // aborting.
    if (system_) soup_session_abort(system_.get());
    for (const auto& [host, session] : mapped_) soup_session_abort(session.get());
}

void forward_upstream(const UpstreamSessions& sessions, const std::string& host, SoupServerMessage* msg,
                      const std::string& uri, GCancellable* stop) {
    SoupSession* session = sessions.for_host(host);
    // soup_message_new returns null for a URI it cannot parse, and the peer then gets 400.
    auto upstream = GObjectRef<SoupMessage>::adopt(soup_message_new(soup_server_message_get_method(msg), uri.c_str()));
    if (!upstream) {
        send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "The address is not valid.");
        return;
    }
    // Redirects and authentication challenges are the page's to follow.
    soup_message_add_flags(upstream.get(), static_cast<SoupMessageFlags>(SOUP_MESSAGE_NO_REDIRECT | SOUP_MESSAGE_DO_NOT_USE_AUTH_CACHE));
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* up_headers = soup_message_get_request_headers(upstream.get());
    copy_end_to_end_headers(request_headers, up_headers);
    // Removing the peer's Host header makes the Host that goes out come from `uri`.
    soup_message_headers_remove(up_headers, "Host");

    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // A request that declares an encoding is forwarded with a body even when that body is empty. A
    // POST with Content-Length: 0, for example, still sends an empty body with its content type.
    if (body->length > 0 || soup_message_headers_get_encoding(request_headers) != SOUP_ENCODING_NONE) {
        const GBytesPtr bytes(soup_message_body_flatten(body));
        const char* type = soup_message_headers_get_content_type(request_headers, nullptr);
        // The raw header value is used, so parameters such as charset survive, which the parsed
        // media type alone would drop.
        const std::string content_type = type != nullptr ? soup_message_headers_get_one(request_headers, "Content-Type") : "";
        soup_message_set_request_body_from_bytes(upstream.get(), content_type.empty() ? nullptr : content_type.c_str(), bytes.get());
    }

    auto forwarding = std::make_unique<Forwarding>(msg, std::move(upstream), stop);
    // From here on, on_sent deletes the Forwarding, which keeps the upstream message alive for the
    // whole send.
    Forwarding* sending = forwarding.release();  // the send owns it now
    soup_session_send_async(session, sending->upstream.get(), G_PRIORITY_DEFAULT, sending->cancel.get(), on_sent, sending);
}

}  // namespace wrenholm
