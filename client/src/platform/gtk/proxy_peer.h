#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wrenholm {

// The owner of the other end of a loopback TCP connection, from the kernel's socket table
// (/proc/net/tcp text): the uid of the socket whose local end is 127.0.0.1:peer_port and whose remote
// end is 127.0.0.1:local_port. None when no such socket is listed.
[[nodiscard]] std::optional<std::uint32_t> loopback_peer_uid(std::string_view socket_table, std::uint16_t peer_port,
                                                             std::uint16_t local_port);

// Whether the process at the other end of a loopback connection to local_port runs as this process's
// user. False when the table cannot be read or does not list the connection.
[[nodiscard]] bool loopback_peer_is_own_user(std::uint16_t peer_port, std::uint16_t local_port);

}  // namespace wrenholm
