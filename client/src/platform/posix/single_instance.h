#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/system.h"
#include "platform/posix/handover_message.h"

namespace wrenholm {

// Delivers a closure to the event-loop thread.
using PostToLoop = std::function<void(std::function<void()>)>;

// Only a peer of our own user may hand over or receive arguments; a peer whose credentials could not
// be read is a stranger.
[[nodiscard]] bool peer_is_own_user(std::optional<uid_t> peer_uid, uid_t own_uid);

// "<identifier>-si.sock", the single-instance socket's file name in the runtime folder.
Result<std::string> single_instance_socket_name(const std::string& identifier);

// One running client per user and identifier, through a Unix stream socket
// "<identifier>-si.sock" in the runtime folder.
//
// The first launch binds and listens (socket 0600) and answers later launches on a thread of its
// own: it checks each peer's uid, reads the hand-overs side by side (each size-limited, with a
// deadline), acknowledges each with one byte and posts the handler to the loop. A later launch connects, checks that the listener
// belongs to our user, sends its working directory and arguments and waits for the acknowledgement,
// so that it exits only when the running client has them. A socket file without a listener (left by a
// client that crashed) is replaced. Claims are serialised by a flock on "<identifier>-si.lock", so
// two starters that both find a stale socket cannot both become the running client.
class SingleInstance {
public:
    // How long one side waits for the other during a hand-over before giving up; a client that
    // answers at all answers at once, so this only bounds a hang.
    static constexpr std::chrono::milliseconds kPeerTimeout{5000};

    SingleInstance(uid_t own_uid, PostToLoop post);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Primary: this process now answers later launches (or, when the socket belongs to another user,
    // goes on as a client of its own without answering: that listener is not ours to talk to).
    // HandedOver: the running client has this launch's working directory and arguments.
    // A client of our user listening in one of `elsewhere` (folders a client may have chosen under
    // other conditions) is handed over to as well; those folders are never written to.
    Result<SingleInstanceRole> claim(const std::filesystem::path& runtime_dir, const std::string& identifier,
                                     const Handover& self, SecondInstanceHandler handler,
                                     const std::vector<std::filesystem::path>& elsewhere = {});
    // Stops answering and removes the socket file, unless another process has put its own there.
    void release();
    // Claims again as the last successful claim did (same folder, identifier, hand-over and handler),
    // after a release whose purpose (a restart) came to nothing.
    Result<SingleInstanceRole> reclaim();

private:
    class Listener;

    struct Claim {
        std::filesystem::path runtime_dir;
        std::string identifier;
        Handover self;
        SecondInstanceHandler handler;
        std::vector<std::filesystem::path> elsewhere;
    };

    uid_t own_uid_;
    PostToLoop post_;
    std::unique_ptr<Listener> listener_;
    std::optional<Claim> last_claim_;
};

}  // namespace wrenholm
