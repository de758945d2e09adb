#include "platform/posix/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>
#include <thread>
#include <utility>

#include "base/os_error.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/runtime_dir.h"
#include "platform/posix/unique_fd.h"

namespace wrenholm {

namespace {

// The running client's answer once it holds a later launch's hand-over.
constexpr char kHandoverAck = 0x06;
// Connecting and binding can race with another starter that does not take the claim lock (an older
// build, say); a few rounds settle it.
constexpr int kClaimAttempts = 4;

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (!fits_socket_address(path.parent_path(), path.filename().native())) {
        return fail("the single-instance socket path is too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::optional<uid_t> peer_uid_of(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
}

Error no_answer() {
    return Error("the running client does not answer");
}

Error refused() {
    return Error("the running client refused the hand-over");
}

// Sends the whole message on a blocking socket with a send timeout.
Result<void> send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return fail(no_answer());
            }
            // It hung up before taking everything: it would not have this launch.
            if (errno == EPIPE || errno == ECONNRESET) {
                return fail(refused());
            }
            return fail(last_os_error().prefixed("cannot hand over to the running client"));
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// What lies at the socket's path when it is no socket: "a symlink to ...", "a regular file", ...;
// nothing when the path is free or holds a socket.
std::optional<std::string> describe_non_socket(const std::filesystem::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || S_ISSOCK(info.st_mode)) {
        return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(path, error);
        return error ? std::string("a symlink") : "a symlink to " + target.string();
    }
    if (S_ISDIR(info.st_mode)) {
        return std::string("a folder");
    }
    if (S_ISREG(info.st_mode)) {
        return std::string("a regular file");
    }
    return std::string("a special file");
}

Result<void> await_ack(int fd) {
    for (;;) {
        char reply = 0;
        const ssize_t got = ::recv(fd, &reply, 1, 0);
        if (got == 1 && reply == kHandoverAck) {
            return {};
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return fail(no_answer());
        }
        return fail(refused());
    }
}

// Hands the message to a client of our user listening at `path`: nothing when nobody of ours
// listens there (no socket, a stale one, another user's listener, no answer to the connection),
// else how the hand-over went.
std::optional<Result<void>> hand_over_if_ours(const std::filesystem::path& path, std::string_view message,
                                              uid_t own_uid) {
    auto address = socket_address(path);
    if (!address) {
        return std::nullopt;
    }
    UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer) {
        return std::nullopt;
    }
    set_timeouts(peer.get(), SingleInstance::kPeerTimeout);
    int connected = -1;
    do {
        connected = ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0 || !peer_is_own_user(peer_uid_of(peer.get()), own_uid)) {
        return std::nullopt;
    }
    if (auto sent = send_all(peer.get(), message); !sent) {
        return Result<void>(fail(sent.error()));
    }
    (void)::shutdown(peer.get(), SHUT_WR);
    return await_ack(peer.get());
}

}  // namespace

Result<std::string> single_instance_socket_name(const std::string& identifier) {
    return runtime_file_name(identifier, "-si.sock");
}

bool peer_is_own_user(std::optional<uid_t> peer_uid, uid_t own_uid) {
    return peer_uid.has_value() && *peer_uid == own_uid;
}

// Answers later launches on a thread of its own, so that a slow or hostile peer never holds up the
// event loop; only a complete, checked hand-over reaches the loop. Connections are served side by
// side, each bounded in time (kPeerTimeout) and size (kMaxHandoverBytes), so that idle connections
// or a stopped launch cannot keep a real launch waiting. When kMaxPending are open, the oldest one
// makes room for the newcomer.
class SingleInstance::Listener {
public:
    static constexpr std::size_t kMaxPending = 16;

    static Result<std::unique_ptr<Listener>> start(UniqueFd socket, std::filesystem::path path, uid_t own_uid,
                                                   PostToLoop post, SecondInstanceHandler handler) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0) {
            return fail(last_os_error().prefixed("cannot inspect the single-instance socket " + path.string()));
        }
        UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake) {
            return fail(last_os_error());
        }
        std::unique_ptr<Listener> listener(new Listener(std::move(socket), std::move(wake), std::move(path), info,
                                                        own_uid, std::move(post), std::move(handler)));
        try {
            listener->thread_ = std::thread([raw = listener.get()] { raw->run(); });
        } catch (const std::system_error& error) {
            return fail(os_error(error.code().value()).prefixed("cannot start the single-instance listener"));
        }
        return listener;
    }

    ~Listener() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof(one));
        if (thread_.joinable()) {
            thread_.join();
        }
        // A later client may already have replaced a socket file we thought stale; leave its own alone.
        struct stat info{};
        if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == bound_.st_dev && info.st_ino == bound_.st_ino) {
            (void)::unlink(path_.c_str());
        }
    }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    using Clock = std::chrono::steady_clock;

    // One later launch whose hand-over is still arriving.
    struct Pending {
        UniqueFd connection;
        std::string message;
        Clock::time_point deadline;
    };

    Listener(UniqueFd socket, UniqueFd wake, std::filesystem::path path, struct stat bound, uid_t own_uid,
             PostToLoop post, SecondInstanceHandler handler)
        : socket_(std::move(socket)),
          wake_(std::move(wake)),
          path_(std::move(path)),
          bound_(bound),
          own_uid_(own_uid),
          post_(std::move(post)),
          handler_(std::move(handler)) {}

    void run() {
        std::vector<pollfd> fds;
        Clock::time_point accept_paused_until{};
        for (;;) {
            const auto now = Clock::now();
            std::erase_if(pending_, [now](const Pending& p) { return p.deadline <= now; });
            const bool accepting = now >= accept_paused_until;

            fds.clear();
            fds.push_back({wake_.get(), POLLIN, 0});
            fds.push_back({accepting ? socket_.get() : -1, POLLIN, 0});
            for (const Pending& p : pending_) {
                fds.push_back({p.connection.get(), POLLIN, 0});
            }
            Clock::time_point next = Clock::time_point::max();
            for (const Pending& p : pending_) {
                next = std::min(next, p.deadline);
            }
            if (!accepting) {
                next = std::min(next, accept_paused_until);
            }
            int timeout = -1;
            if (next != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[0].revents != 0 || (fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
                return;
            }
            // Served from the back, so that finished connections can be removed while walking.
            for (std::size_t i = pending_.size(); i-- > 0;) {
                if (fds[i + 2].revents != 0 && !read_from(pending_[i])) {
                    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if ((fds[1].revents & POLLIN) != 0 && !accept_all()) {
                // Out of descriptors or memory: back off instead of spinning on the pending connection.
                accept_paused_until = Clock::now() + std::chrono::milliseconds(100);
            }
        }
    }

    // Takes every waiting connection of our own user. False when the system has no room for more.
    bool accept_all() {
        for (;;) {
            UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
            }
            if (!peer_is_own_user(peer_uid_of(connection.get()), own_uid_)) {
                continue;
            }
            if (pending_.size() >= kMaxPending) {
                pending_.erase(std::ranges::min_element(pending_, {}, &Pending::deadline));
            }
            pending_.push_back(Pending{std::move(connection), {}, Clock::now() + kPeerTimeout});
        }
    }

    // Reads what has arrived; false once the connection is done with (answered, refused or broken).
    bool read_from(Pending& pending) {
        char chunk[16384];
        for (;;) {
            const ssize_t got = ::recv(pending.connection.get(), chunk, sizeof(chunk), 0);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            if (got == 0) {
                finish(pending);
                return false;
            }
            if (pending.message.size() + static_cast<std::size_t>(got) > kMaxHandoverBytes) {
                return false;
            }
            pending.message.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The launch has sent everything: a complete hand-over goes to the loop and is acknowledged.
    void finish(Pending& pending) {
        auto handover = decode_handover(pending.message);
        if (!handover) {
            return;
        }
        try {
            post_([handler = handler_, received = std::move(*handover)]() mutable {
                handler(std::move(received.args), std::move(received.cwd));
            });
        } catch (...) {
            // Out of memory, or a loop that is gone: this launch is not acknowledged, the next is
            // answered anew.
            return;
        }
        (void)::send(pending.connection.get(), &kHandoverAck, 1, MSG_NOSIGNAL);
    }

    UniqueFd socket_;
    UniqueFd wake_;
    std::filesystem::path path_;
    struct stat bound_;
    uid_t own_uid_;
    PostToLoop post_;
    SecondInstanceHandler handler_;
    std::vector<Pending> pending_;
    std::thread thread_;
};

SingleInstance::SingleInstance(uid_t own_uid, PostToLoop post) : own_uid_(own_uid), post_(std::move(post)) {}

SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::release() {
    listener_.reset();
}

Result<SingleInstanceRole> SingleInstance::reclaim() {
    if (!last_claim_) {
        return fail("the single instance was never claimed");
    }
    const Claim claim_again = *last_claim_;
    return claim(claim_again.runtime_dir, claim_again.identifier, claim_again.self, claim_again.handler,
                 claim_again.elsewhere);
}

Result<SingleInstanceRole> SingleInstance::claim(const std::filesystem::path& runtime_dir,
                                                 const std::string& identifier, const Handover& self,
                                                 SecondInstanceHandler handler,
                                                 const std::vector<std::filesystem::path>& elsewhere) {
    if (listener_) {
        return SingleInstanceRole::Primary;
    }
    auto socket_name = single_instance_socket_name(identifier);
    auto lock_name = runtime_file_name(identifier, "-si.lock");
    if (!socket_name || !lock_name) {
        return fail(socket_name ? lock_name.error() : socket_name.error());
    }
    const std::filesystem::path path = runtime_dir / *socket_name;
    auto address = WRENHOLM_TRY_TAKE(socket_address(path));
    auto message = WRENHOLM_TRY_TAKE(encode_handover(self));
    auto claim_lock = acquire_file_lock(runtime_dir / *lock_name);
    if (!claim_lock) {
        return fail(claim_lock.error().prefixed("cannot lock " + (runtime_dir / *lock_name).string()));
    }
    const auto* raw_address = reinterpret_cast<const sockaddr*>(&address);
    const SecondInstanceHandler listener_handler = std::move(handler);

    // A client that chose another folder when it started (the runtime folder's mode changed since)
    // is still the running client.
    for (const std::filesystem::path& folder : elsewhere) {
        if (auto handed = hand_over_if_ours(folder / *socket_name, message, own_uid_)) {
            if (!*handed) {
                return fail(handed->error());
            }
            return SingleInstanceRole::HandedOver;
        }
    }

    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!peer) {
            return fail(last_os_error());
        }
        set_timeouts(peer.get(), kPeerTimeout);
        if (::connect(peer.get(), raw_address, sizeof(sockaddr_un)) == 0) {
            if (!peer_is_own_user(peer_uid_of(peer.get()), own_uid_)) {
                // Not a client of ours: tell it nothing and go on as a client of our own.
                return SingleInstanceRole::Primary;
            }
            WRENHOLM_TRY(send_all(peer.get(), message));
            (void)::shutdown(peer.get(), SHUT_WR);
            WRENHOLM_TRY(await_ack(peer.get()));
            return SingleInstanceRole::HandedOver;
        }
        const int connect_error = errno;
        if (connect_error == EAGAIN || connect_error == ETIMEDOUT) {
            return fail(no_answer());
        }
        if (connect_error == EINTR) {
            continue;
        }
        if (connect_error != ENOENT && connect_error != ECONNREFUSED) {
            return fail(os_error(connect_error).prefixed("cannot reach the running client at " + path.string()));
        }
        // Something that is no socket (a dangling symlink, a file) would make every bind fail.
        if (auto found = describe_non_socket(path)) {
            return fail("cannot become the running client: " + path.string() + " is " + *found +
                        ", not the single-instance socket; remove it");
        }
        // Nobody listens: the file (if any) was left by a client that ended without removing it.
        if (connect_error == ECONNREFUSED && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return fail(last_os_error().prefixed("cannot remove the stale socket " + path.string()));
        }
        UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listening) {
            return fail(last_os_error());
        }
        if (::bind(listening.get(), raw_address, sizeof(sockaddr_un)) != 0) {
            if (errno == EADDRINUSE) {
                continue;
            }
            return fail(last_os_error().prefixed("cannot bind the single-instance socket " + path.string()));
        }
        // The socket file takes its mode from the umask; narrow it before anyone can connect. A symlink
        // put in its place is not followed.
        if (::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::listen(listening.get(), SOMAXCONN) != 0) {
            const Error error = last_os_error();
            (void)::unlink(path.c_str());
            return fail(error.prefixed("cannot listen on " + path.string()));
        }
        auto listener = Listener::start(std::move(listening), path, own_uid_, post_, listener_handler);
        if (!listener) {
            (void)::unlink(path.c_str());
            return fail(listener.error());
        }
        listener_ = std::move(*listener);
        last_claim_ = Claim{runtime_dir, identifier, self, listener_handler, elsewhere};
        return SingleInstanceRole::Primary;
    }
    return fail("cannot become the running client: the single-instance socket " + path.string() +
                " keeps changing hands");
}

}  // namespace wrenholm
