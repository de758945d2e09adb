// A library preloaded (LD_PRELOAD) into the reference WebKit program and the processes it starts, so
// that named hosts reach a server on this machine without a change to the system's resolver:
//   WRENHOLM_LOOPBACK_HOSTS       host names, separated by spaces, that resolve to 127.0.0.1
//   WRENHOLM_LOOPBACK_HTTPS_PORT  the port that a connection to 127.0.0.1:443 goes to instead
// A server that is not allowed to listen on port 443 can then answer https://<host>/ under its own
// name and origin. Every other name and address goes to the C library unchanged. Nothing in the
// client uses it; client/bench/cold_load_ratio.sh gives it to the reference only.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kHttpsPort = 443;

struct Mapping {
    std::vector<std::string> hosts;
    std::uint16_t https_port = 0;  // 0: connections keep their port
};

const Mapping& mapping() {
    static const Mapping value = [] {
        Mapping m;
        if (const char* hosts = std::getenv("WRENHOLM_LOOPBACK_HOSTS")) {
            std::string word;
            for (const char* c = hosts;; ++c) {
                if (*c == ' ' || *c == '\0') {
                    if (!word.empty()) m.hosts.push_back(word);
                    word.clear();
                    if (*c == '\0') break;
                } else {
                    word += *c;
                }
            }
        }
        if (const char* port = std::getenv("WRENHOLM_LOOPBACK_HTTPS_PORT")) {
            const long number = std::strtol(port, nullptr, 10);
            if (number > 0 && number <= 0xFFFF) m.https_port = static_cast<std::uint16_t>(number);
        }
        return m;
    }();
    return value;
}

bool is_mapped(const char* node) {
    if (node == nullptr) return false;
    for (const auto& host : mapping().hosts) {
        if (strcasecmp(host.c_str(), node) == 0) return true;
    }
    return false;
}

template <typename Function>
Function next_symbol(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using Function = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = next_symbol<Function>("getaddrinfo");
    if (next == nullptr) return EAI_SYSTEM;
    if (!is_mapped(node)) return next(node, service, hints, result);
    // The server listens on 127.0.0.1 only; a question for IPv6 addresses alone has no answer.
    if (hints != nullptr && hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET) return EAI_NONAME;
    addrinfo loopback{};
    if (hints != nullptr) loopback = *hints;
    loopback.ai_family = AF_INET;
    loopback.ai_flags |= AI_NUMERICHOST;
    return next("127.0.0.1", service, &loopback, result);
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using Function = int (*)(int, const sockaddr*, socklen_t);
    static const auto next = next_symbol<Function>("connect");
    if (next == nullptr) return -1;
    const std::uint16_t port = mapping().https_port;
    if (port != 0 && address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in inet{};
        std::memcpy(&inet, address, sizeof inet);
        if (inet.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && inet.sin_port == htons(kHttpsPort)) {
            inet.sin_port = htons(port);
            return next(fd, reinterpret_cast<const sockaddr*>(&inet), sizeof inet);
        }
    }
    return next(fd, address, length);
}
