#include "platform/gtk/proxy_peer.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace wrenholm {
namespace {

// "0100007F:1F90": an IPv4 address in the kernel's byte order, then the port, both in hexadecimal.
// 127.0.0.1 as a little-endian machine prints it, and as a big-endian one does.
constexpr std::string_view kLoopbackHex = "0100007F";
constexpr std::string_view kLoopbackHexBigEndian = "7F000001";

std::optional<std::uint16_t> loopback_port(std::string_view endpoint) {
    if (endpoint.size() != 13 || (endpoint.substr(0, 8) != kLoopbackHex && endpoint.substr(0, 8) != kLoopbackHexBigEndian) || endpoint[8] != ':') return std::nullopt;
    unsigned port = 0;
    const auto digits = endpoint.substr(9);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port, 16);
    if (error != std::errc{} || end != digits.data() + digits.size() || port > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<std::uint32_t> loopback_peer_uid(std::string_view socket_table, std::uint16_t peer_port,
                                               std::uint16_t local_port) {
    std::istringstream lines{std::string(socket_table)};
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid_text;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid_text)) continue;
        if (loopback_port(local) != peer_port || loopback_port(remote) != local_port) continue;
        std::uint32_t uid = 0;
        const auto [end, error] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
        if (error != std::errc{} || end != uid_text.data() + uid_text.size()) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

bool loopback_peer_is_own_user(std::uint16_t peer_port, std::uint16_t local_port) {
    std::ifstream file("/proc/net/tcp");
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    const auto uid = loopback_peer_uid(text.str(), peer_port, local_port);
    return uid && *uid == static_cast<std::uint32_t>(getuid());
}

}  // namespace wrenholm
