#include "platform/gtk/proxy_peer.h"

#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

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

std::optional<bool> connection_peer_is_own_user(int accepted_fd) {
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t length = sizeof ours;
    if (getsockname(accepted_fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return false;
    length = sizeof theirs;
    if (getpeername(accepted_fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return false;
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
    return uid && *uid == static_cast<std::uint32_t>(getuid());
}

}  // namespace wrenholm
