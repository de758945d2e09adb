#include "platform/gtk/proxy_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/posix/unique_fd.h"

namespace wrenholm {
namespace {

// The state column of an established connection.
constexpr std::string_view kEstablished = "01";

std::string hex_word(std::uint32_t word) {
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%08X", word);
    return text.data();
}

std::string hex_port(std::uint16_t port_in_network_order) {
    std::array<char, 5> text{};
    std::snprintf(text.data(), text.size(), "%04X", ntohs(port_in_network_order));
    return text.data();
}

// The kernel prints each 32-bit word of the address as the machine holds it in memory.
std::string hex_words(const unsigned char* bytes, std::size_t count) {
    std::string text;
    for (std::size_t at = 0; at < count; at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + at, 4);
        text += hex_word(word);
    }
    return text;
}

std::optional<std::string> read_table(const char* path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// The kernel's socket diagnostics find one connection by its four ends at once, where the tables in
// /proc list every socket of the machine: with many connections open, reading them for each new one
// would cost the proxy more than the connections do. The peer's socket is an IPv4 connection even when
// it was made through an IPv6 socket (a mapped address), so one question covers both.
SocketDiagnosis kernel_socket_diagnosis(const sockaddr_in& local, const sockaddr_in& remote) {
    using Kind = SocketDiagnosis::Kind;
    const UniqueFd diagnostics(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics) return {errno == EMFILE || errno == ENFILE ? Kind::NoDescriptor : Kind::NoDiagnostics};
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1U << TCP_ESTABLISHED;
    ask.request.id.idiag_sport = local.sin_port;
    ask.request.id.idiag_dport = remote.sin_port;
    std::memcpy(&ask.request.id.idiag_src[0], &local.sin_addr, 4);
    std::memcpy(&ask.request.id.idiag_dst[0], &remote.sin_addr, 4);
    ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    SocketDiagnosis result{Kind::NoDiagnostics};
    if (send(diagnostics.get(), &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
        alignas(nlmsghdr) char answer[8192];
        const ssize_t got = recv(diagnostics.get(), answer, sizeof answer, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(header, static_cast<unsigned>(got))) {
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                result = {Kind::Found, static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid};
            } else if (header->nlmsg_type == NLMSG_ERROR &&
                       header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
                result = {error == ENOENT ? Kind::NoSuchSocket : Kind::NoDiagnostics};
            }
        }
    }
    return result;
}


std::optional<std::string> socket_table_endpoint(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return hex_words(reinterpret_cast<const unsigned char*>(&v4.sin_addr), 4) + ":" + hex_port(v4.sin_port);
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return hex_words(v6.sin6_addr.s6_addr, 16) + ":" + hex_port(v6.sin6_port);
    }
    return std::nullopt;
}

std::optional<std::string> socket_table_endpoint_mapped(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET) return std::nullopt;
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::array<unsigned char, 16> mapped{};
    mapped[10] = mapped[11] = 0xFF;
    std::memcpy(mapped.data() + 12, &v4.sin_addr, 4);
    return hex_words(mapped.data(), mapped.size()) + ":" + hex_port(v4.sin_port);
}

std::optional<std::uint32_t> connection_owner_uid(std::string_view socket_table, std::string_view local,
                                                  std::string_view remote) {
    std::istringstream lines{std::string(socket_table)};
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local_text, remote_text, state, queues, timer, retransmits, uid_text;
        if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> uid_text)) continue;
        if (local_text != local || remote_text != remote || state != kEstablished) continue;
        std::uint32_t uid = 0;
        const auto [end, error] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
        if (error != std::errc{} || end != uid_text.data() + uid_text.size()) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::optional<bool> connection_peer_is_own_user(int accepted_fd, SocketDiagnostics diagnose) {
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t length = sizeof ours;
    if (getsockname(accepted_fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return false;
    length = sizeof theirs;
    if (getpeername(accepted_fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return false;
    const auto own = static_cast<std::uint32_t>(getuid());
    if (ours.ss_family == AF_INET && theirs.ss_family == AF_INET) {
        using Kind = SocketDiagnosis::Kind;
        const auto& our_end = reinterpret_cast<const sockaddr_in&>(ours);
        const auto& their_end = reinterpret_cast<const sockaddr_in&>(theirs);
        const SocketDiagnosis peer = diagnose(their_end, our_end);
        switch (peer.kind) {
        case Kind::Found: return peer.uid == own;
        case Kind::NoDescriptor: return std::nullopt;
        case Kind::NoSuchSocket: {
            // The accepted socket is there for certain: diagnostics that cannot find it have none for TCP.
            const SocketDiagnosis self = diagnose(our_end, their_end);
            if (self.kind == Kind::Found) return false;
            if (self.kind == Kind::NoDescriptor) return std::nullopt;
            break;
        }
        case Kind::NoDiagnostics: break;  // the tables tell the same
        }
    }
    const auto ipv4 = read_table("/proc/net/tcp");
    const auto ipv6 = read_table("/proc/net/tcp6");
    if (!ipv4 && !ipv6) return std::nullopt;
    // The peer's socket sees the two ends the other way round.
    const auto owner_in = [](const std::optional<std::string>& table, const std::optional<std::string>& local,
                             const std::optional<std::string>& remote) -> std::optional<std::uint32_t> {
        if (!table || !local || !remote) return std::nullopt;
        return connection_owner_uid(*table, *local, *remote);
    };
    auto uid = owner_in(ours.ss_family == AF_INET ? ipv4 : ipv6, socket_table_endpoint(theirs), socket_table_endpoint(ours));
    // An IPv6 socket of the peer may reach an IPv4 listener through a mapped address.
    if (!uid && ours.ss_family == AF_INET) uid = owner_in(ipv6, socket_table_endpoint_mapped(theirs), socket_table_endpoint_mapped(ours));
    return uid && *uid == own;
}

}  // namespace wrenholm
