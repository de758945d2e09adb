// The loopback proxy's gate on a connection's first request head (platform/gtk/proxy_head). The input
// is what a peer has sent so far. The rule: a connection the gate hands on carries exactly one
// Proxy-Authorization, the proxy's own, in the head that libsoup's server will read from it. So when
// the gate says Proxy, libsoup's reader must find that head's end in what arrived (or libsoup would hold
// the connection, no longer counted as one waiting for its head, while more comes), libsoup's parser
// must not find the head malformed (the gate answers those itself), and where the parser takes the head
// as a request its Proxy-Authorization values must be the password alone. And the listener, which
// judges a head only when HeadArrival says the bytes so far may be judged and waits for as many bytes
// as it asks for, never holds a verdict back: fed in pieces, HeadArrival reports each piece after
// which check_request_head says more than Incomplete, and no piece shorter than it asked for does so.

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/gtk/proxy_head.h"

using namespace wrenholm;

namespace {

constexpr std::string_view kPassword = "Basic d3JlbmhvbG06c2VjcmV0";
constexpr std::size_t kMaxHead = 4096;

// The first head as libsoup's server cuts it from the bytes (soup_message_io_data_read_headers; the
// reader is not public). It reads line by line, and the head ends at a line that is a bare LF after
// at least two bytes that end in LF, or CRLF after at least three; the head is what came before that
// line's last one or two bytes. A line longer than its 8 KiB block comes in pieces, but only a line of
// one or two bytes can end a head, so the pieces change nothing here. Nothing when no head has ended.
std::optional<std::string_view> head_as_libsoup_reads_it(std::string_view bytes) {
    std::size_t line_start = 0;
    while (true) {
        const auto lf = bytes.find('\n', line_start);
        if (lf == std::string_view::npos) return std::nullopt;
        const std::size_t line = lf + 1 - line_start;
        const std::size_t before = line_start;
        if (line == 1 && before >= 2 && bytes[lf - 1] == '\n') return bytes.substr(0, lf);
        if (line == 2 && before >= 3 && bytes[lf - 1] == '\r' && bytes[lf - 2] == '\n') return bytes.substr(0, lf - 1);
        line_start = lf + 1;
    }
}

// Feeds the bytes to a HeadArrival in pieces whose lengths are drawn from the bytes themselves (mostly
// one to three, now and then up to 256), up to the first piece after which the head is judged.
void check_arrival(std::string_view received) {
    std::uint32_t draw = 2166136261u;
    for (const char c : received) draw = (draw ^ static_cast<unsigned char>(c)) * 16777619u;
    HeadArrival arrival(kMaxHead);
    std::size_t at = 0;
    while (at < received.size()) {
        draw = draw * 1103515245u + 12345u;
        const std::size_t drawn = (draw >> 16) % 8 == 0 ? 1 + (draw >> 20) % 256 : 1 + (draw >> 20) % 3;
        const std::size_t length = std::min(drawn, received.size() - at);
        const std::size_t fewest = arrival.fewest_that_may_decide();
        const bool may_judge = arrival.take(received.substr(at, length));
        at += length;
        FUZZ_CHECK(arrival.seen() == at);
        if (check_request_head(received.substr(0, at), kMaxHead, kPassword) == HeadVerdict::Incomplete) continue;
        FUZZ_CHECK(may_judge);
        FUZZ_CHECK(length >= fewest);
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received = fuzz::as_text(data, size);
    check_arrival(received);
    if (check_request_head(received, kMaxHead, kPassword) != HeadVerdict::Proxy) return 0;

    const auto head = head_as_libsoup_reads_it(received);
    FUZZ_CHECK(head.has_value());
    FUZZ_CHECK(!head->empty() && head->front() != '\0');
    // libsoup's buffer ends in a NUL past the head, which its parser may read up to.
    const std::string text(*head);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    char* method = nullptr;
    char* path = nullptr;
    const guint status = soup_headers_parse_request(text.c_str(), static_cast<int>(text.size()), headers, &method, &path, nullptr);
    FUZZ_CHECK(status != SOUP_STATUS_BAD_REQUEST);
    if (status == SOUP_STATUS_OK) {
        std::vector<std::string> values;
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            if (g_ascii_strcasecmp(name, "Proxy-Authorization") == 0) values.emplace_back(value);
        }
        FUZZ_CHECK(values.size() == 1);
        FUZZ_CHECK(values.front() == kPassword);
        // The gate's own reading of the target agrees with libsoup's: it sent a path alone back.
        FUZZ_CHECK(path != nullptr && path[0] != '/' && path[0] != '*');
    }
    g_free(method);
    g_free(path);
    soup_message_headers_unref(headers);
    return 0;
}
