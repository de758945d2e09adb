#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrenholm {

// An endpoint as the kernel's socket tables print it: "0100007F:1F90" for 127.0.0.1:8080 in
// /proc/net/tcp, the 32 hex digits of an IPv6 address and the port in /proc/net/tcp6. The address is
// written word by word in the machine's own byte order, as the kernel writes it. None for other families.
[[nodiscard]] std::optional<std::string> socket_table_endpoint(const sockaddr_storage& address);

// The same IPv4 endpoint as a socket of the IPv6 table shows it (an IPv4-mapped address).
[[nodiscard]] std::optional<std::string> socket_table_endpoint_mapped(const sockaddr_storage& address);

// The owner of an established connection in a socket table's text: the uid of the socket whose local
// end is `local` and whose remote end is `remote`, both as socket_table_endpoint writes them. None when
// the table lists no such established connection.
[[nodiscard]] std::optional<std::uint32_t> connection_owner_uid(std::string_view socket_table, std::string_view local,
                                                                std::string_view remote);

// What the kernel's socket diagnostics say about the established IPv4 TCP socket with the given ends.
struct SocketDiagnosis {
    enum class Kind {
        Found,          // `uid` owns it
        NoSuchSocket,   // no such socket, or (the kernel answers both alike) no diagnostics for TCP
        NoDiagnostics,  // the kernel has no socket diagnostics at all
        NoDescriptor,   // the question could not be asked: this process has no descriptor left
    };
    Kind kind = Kind::NoDiagnostics;
    std::uint32_t uid = 0;
};
using SocketDiagnostics = SocketDiagnosis (*)(const sockaddr_in& local, const sockaddr_in& remote);

// Asks the kernel (NETLINK_SOCK_DIAG).
[[nodiscard]] SocketDiagnosis kernel_socket_diagnosis(const sockaddr_in& local, const sockaddr_in& remote);

// Whether the process at the other end of an accepted TCP connection (a socket of this process) runs as
// this process's user: the peer's socket is the established one whose local end is this socket's remote
// end and whose remote end is this socket's local end, asked of the socket diagnostics, or found in
// /proc/net/tcp or, for an IPv6 socket of the peer, /proc/net/tcp6 where those are not there. A kernel
// without TCP diagnostics says "no such socket" for every socket, so that answer holds only when the
// diagnostics do find the accepted socket itself; otherwise the tables decide. False when the
// connection is not listed; none when nothing can be read (as when the process has no descriptor
// left), which says nothing about the peer.
[[nodiscard]] std::optional<bool> connection_peer_is_own_user(int accepted_fd,
                                                              SocketDiagnostics diagnose = kernel_socket_diagnosis);

}  // namespace wrenholm
