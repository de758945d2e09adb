/*
 * Exercises single-instance claiming through SystemPosix and SingleInstance. The first launch
 * becomes the Primary and listens on a per-user socket in the runtime folder; a later launch sends
 * a Handover of its arguments and working folder and gets HandedOver. RunningClient stands for the
 * primary: each hand-over is posted as a task that next() runs on the test thread. The tests cover
 * the wire format and its refusals, the peer uid rule, stale or foreign files at the socket path,
 * release and reclaim, broken or idle peers, another user's listener, and eight launches racing
 * for one stale socket.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "platform/posix/handover_message.h"
#include "platform/posix/system_posix.h"
#include "platform/posix/single_instance.h"
#include "posix/posix_test_support.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using test::Child;
using test::Pipe;
using test::PostedTasks;
using test::TempDir;


// One later launch as the running client's handler saw it.
struct Received {
    std::vector<std::string> args;
    std::string cwd;
};

// The running client: its System, and the launches it was handed, in order.
struct RunningClient {
    // tasks is declared before system, so it already exists when its poster is handed over here;
    // swapping the two members would pass a poster of an object not yet built.
    explicit RunningClient(PosixEnvironment env) : system(std::move(env), tasks.poster()) {}

    Result<SingleInstanceRole> claim() {
        // The handler only appends to received; next() expects it to be called by the task it
        // runs.
        return system.claim_single_instance(testing::app_id(), [this](std::vector<std::string> args, std::string cwd) {
            received.push_back({std::move(args), std::move(cwd)});
        });
    }

    // Runs the next posted hand-over on this thread, as the loop would.
    std::optional<Received> next() {
        // Nothing when no task arrived within the safety timeout, or when the task that ran handed
        // nothing over.
        if (!tasks.run_next() || received.empty()) {
            return std::nullopt;
        }
        auto first = std::move(received.front());
        // Taken from the front, so hand-overs come out in the order they arrived.
        received.erase(received.begin());
        return first;
    }

    PostedTasks tasks;
    test::TestSystem system;
    std::vector<Received> received;
};

// A later launch in this process: it never needs its handler.
Result<SingleInstanceRole> launch(PosixEnvironment env) {
    // The poster of this constructor drops every task, which does not matter for a launch that
    // hands over.
    test::TestSystem later(std::move(env));
    return later.claim_single_instance(testing::app_id(), [](std::vector<std::string>, std::string) {});
}

// Binds a socket file but never listens on it, the state a crashed client leaves, so a connect to
// it fails; returns an empty descriptor when bind fails.
UniqueFd bound_socket(const std::filesystem::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return {};
    }
    return fd;
}

TEST(HandoverMessage, CarriesEveryByteOfEveryField) {
    // Cases include an empty handover, '|' characters, a NUL inside an argument, raw bytes and a
    // 70000-byte argument; each must decode back unchanged.
    const Handover cases[] = {
        {"/home/t", {"/usr/bin/wrenholm"}},
        {"", {}},
        {"/a|b", {"/usr/bin/wrenholm", "x|y", "", "|", "\xff\xfe\x80", std::string("nul\0inside", 10), "--autostart"}},
        {"/tmp", {std::string(70000, 'a'), ""}},
    };
    for (const auto& handover : cases) {
        const auto bytes = encode_handover(handover);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(decode_handover(*bytes), handover);
    }
    // An argument of kMaxHandoverBytes is over the limit once the folder and framing are added, so
    // encoding fails.
    EXPECT_FALSE(encode_handover({"/", {std::string(kMaxHandoverBytes, 'x')}}));
}

TEST(HandoverMessage, RefusesAnythingButOneCompleteMessage) {
    // The splices below assume one magic byte at offset 0, a field count in bytes 1 to 4, and the
    // first field's length in bytes 5 to 8.
    const std::string good = *encode_handover({"/w", {"/p", "a"}});
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"wrong magic", "\x01" + good.substr(1)},
        {"the old '|' form", "/w|/p|a"},
        {"no fields", good.substr(0, 1) + std::string("\0\0\0\0", 4)},
        {"truncated field", good.substr(0, good.size() - 1)},
        {"truncated length", good.substr(0, 7)},
        {"trailing bytes", good + "x"},
        {"huge count", good.substr(0, 1) + "\xff\xff\xff\x7f" + good.substr(5)},
        {"length past the end", good.substr(0, 5) + "\xff\xff\xff\x00" + good.substr(9)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decode_handover(c.bytes)) << c.what;
    }
}

TEST(SingleInstancePeer, OnlyOurOwnUserIsAPeer) {
    struct Case {
        std::optional<uid_t> peer;
        uid_t own;
        bool allowed;
    };
    // Matching uids are the only rule: root is a peer only of root, and an unknown peer uid is
    // never one.
    const Case cases[] = {
        {1000, 1000, true},  {0, 0, true},           {1001, 1000, false},
        {0, 1000, false},    {1000, 0, false},       {std::nullopt, 1000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(peer_is_own_user(c.peer, c.own), c.allowed)
            << (c.peer ? std::to_string(*c.peer) : "none") << " vs " << c.own;
    }
}

TEST(SingleInstance, ALaterLaunchHandsOverItsExactArgumentsAndExits) {
    TempDir dir;
    const std::vector<std::string> later_args = {"/usr/bin/wrenholm", "a|b", "", "|", "\xff\xfe not utf-8",
                                                 "--autostart=no", "--AUTOSTART"};
    // A space and a '|' in the path show that the working folder also arrives byte for byte.
    const auto later_cwd = dir.make_dir("work dir|with bar");
    Pipe go;
    // Forked before the running client starts its listener thread.
    Child later([&] {
        // Waits for go, so the launch comes only after the primary holds the socket; 10 marks a
        // failed wait or chdir, 2 an error, and 1 that it became primary itself.
        if (!go.receive() || ::chdir(later_cwd.c_str()) != 0) {
            return 10;
        }
        const auto role = launch(test::environment_in(dir, later_args));
        return !role ? 2 : *role == SingleInstanceRole::HandedOver ? 0 : 1;
    });

    RunningClient client(test::environment_in(dir));
    ASSERT_EQ(client.claim(), SingleInstanceRole::Primary);
    struct stat info{};
    // The socket is the app id plus "-si.sock" in XDG_RUNTIME_DIR, readable and writable by its
    // owner only.
    ASSERT_EQ(::stat((dir / "run" / (testing::app_id() + "-si.sock")).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    go.send();
    EXPECT_EQ(later.wait_exit_code(), 0);
    const auto received = client.next();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->args, later_args);
    EXPECT_EQ(received->cwd, later_cwd.native());
}

// The runtime folder's mode changes while a client runs, so a later launch chooses the other folder
// than the client did: it still finds the client, either way round.
TEST(SingleInstance, ALaterLaunchFindsTheRunningClientAfterTheRuntimeFolderChangedMode) {
    for (const bool opened_up : {true, false}) {
        SCOPED_TRACE(opened_up ? "opened up while the client runs" : "made private while the client runs");
        TempDir dir;
        const auto env = test::environment_in(dir);
        const auto run = dir / "run";
        // In the made-private case the folder starts open and is closed after the claim; the
        // opened-up case starts with the folder as environment_in made it.
        if (!opened_up) ::chmod(run.c_str(), 0755);
        RunningClient client(env);
        ASSERT_EQ(client.claim(), SingleInstanceRole::Primary);
        ::chmod(run.c_str(), opened_up ? 0755 : 0700);
        EXPECT_EQ(launch(env), SingleInstanceRole::HandedOver);
        EXPECT_TRUE(client.next());
    }
}

TEST(SingleInstance, AStaleSocketFileIsReplaced) {
    TempDir dir;
    const auto env = test::environment_in(dir);
    const auto path = dir / "run" / (testing::app_id() + "-si.sock");
    // A crashed client leaves its socket file behind with nobody listening.
    ASSERT_TRUE(bound_socket(path));

    // The claim must find nobody listening and still become Primary, and the launch that follows
    // must reach this new client.
    RunningClient client(env);
    ASSERT_EQ(client.claim(), SingleInstanceRole::Primary);
    EXPECT_EQ(launch(test::environment_in(dir, {"/usr/bin/wrenholm", "again"})), SingleInstanceRole::HandedOver);
    const auto received = client.next();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->args, (std::vector<std::string>{"/usr/bin/wrenholm", "again"}));
}

TEST(SingleInstance, ReleaseLetsTheNextLaunchBecomeTheRunningClient) {
    TempDir dir;
    const auto path = dir / "run" / (testing::app_id() + "-si.sock");
    RunningClient client(test::environment_in(dir));
    ASSERT_EQ(client.claim(), SingleInstanceRole::Primary);
    client.system.release_single_instance();
    // Release removes the socket file, so the next claim finds the path free.
    EXPECT_FALSE(std::filesystem::exists(path));

    RunningClient next(test::environment_in(dir));
    ASSERT_EQ(next.claim(), SingleInstanceRole::Primary);
    // A client whose socket file was replaced by another's must leave that one alone when it goes.
    std::filesystem::remove(path);
    const auto successor = bound_socket(path);
    ASSERT_TRUE(successor);
    // The file at the path is no longer this client's, so release leaves the successor's socket in
    // place.
    next.system.release_single_instance();
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SingleInstance, ABrokenPeerDoesNotStopTheRunningClient) {
    TempDir dir;
    RunningClient client(test::environment_in(dir));
    ASSERT_EQ(client.claim(), SingleInstanceRole::Primary);
    const auto path = dir / "run" / (testing::app_id() + "-si.sock");
    // An old-form message, an empty one, and 2 MiB of one repeated byte; none may get a reply
    // byte.
    for (const std::string& junk : {std::string("/w|/p|a"), std::string(), std::string(2u << 20, '\xb1')}) {
        UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        (void)::send(peer.get(), junk.data(), junk.size(), MSG_NOSIGNAL);
        ::shutdown(peer.get(), SHUT_WR);
        // Writing was shut down first so the listener sees end of input; recv returning 0 or an
        // error means nothing was acknowledged.
        char reply = 0;
        EXPECT_LE(::recv(peer.get(), &reply, 1, 0), 0) << "junk of " << junk.size() << " bytes was acknowledged";
    }
    // The listener still serves a real launch after all the junk.
    EXPECT_EQ(launch(test::environment_in(dir, {"/usr/bin/wrenholm", "good"})), SingleInstanceRole::HandedOver);
    const auto received = client.next();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->args, (std::vector<std::string>{"/usr/bin/wrenholm", "good"}));
}

// Idle connections of our own user (more of them than the listener keeps) and a launch that stopped
// half-way through its message do not keep a real launch from being answered.
TEST(SingleInstance, HandOversAreServedSideBySide) {
    TempDir dir;
    RunningClient client(test::environment_in(dir));
    ASSERT_EQ(client.claim(), SingleInstanceRole::Primary);
    const auto path = dir / "run" / (testing::app_id() + "-si.sock");
    std::vector<UniqueFd> idle;
    // Twenty idle peers hold connections open, every second one after sending half of a valid
    // message, while the real launches follow.
    for (int i = 0; i < 20; ++i) {
        UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        if (i % 2 == 1) {
            auto half = encode_handover(Handover{"/", {"/usr/bin/wrenholm", "stopped"}});
            ASSERT_TRUE(half);
            (void)::send(peer.get(), half->data(), half->size() / 2, MSG_NOSIGNAL);
        }
        idle.push_back(std::move(peer));
    }
    for (const char* which : {"first", "second"}) {
        EXPECT_EQ(launch(test::environment_in(dir, {"/usr/bin/wrenholm", which})), SingleInstanceRole::HandedOver)
            << which;
        const auto received = client.next();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->args, (std::vector<std::string>{"/usr/bin/wrenholm", which}));
    }
    // Each posted task was run by next(), so the half messages posted nothing.
    EXPECT_EQ(client.tasks.pending(), 0U);
}

TEST(SingleInstance, AClaimGivenUpCanBeTakenAgainWithItsHandler) {
    TempDir dir;
    RunningClient client(test::environment_in(dir));
    ASSERT_EQ(client.claim(), SingleInstanceRole::Primary);
    client.system.release_single_instance();
    // reclaim reuses the handler given to the first claim, so the next hand-over lands in received
    // as before.
    ASSERT_EQ(client.system.reclaim_single_instance(), SingleInstanceRole::Primary);
    EXPECT_EQ(launch(test::environment_in(dir, {"/usr/bin/wrenholm", "after"})), SingleInstanceRole::HandedOver);
    const auto received = client.next();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->args, (std::vector<std::string>{"/usr/bin/wrenholm", "after"}));

    test::TestSystem never_claimed(test::environment_in(dir));
    // Without an earlier claim there is no handler to reuse, so reclaim fails.
    EXPECT_FALSE(never_claimed.reclaim_single_instance());
}

TEST(SingleInstance, SomethingElseAtTheSocketPathIsNamed) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> prepare;
        std::string found;
    };
    const Case cases[] = {
        {"dangling symlink", [](const auto& path) { std::filesystem::create_symlink("/nowhere/at/all", path); },
         "a symlink to /nowhere/at/all"},
        {"regular file", [](const auto& path) { test::write_text(path, "x"); }, "a regular file"},
        {"folder", [](const auto& path) { std::filesystem::create_directory(path); }, "a folder"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto env = test::environment_in(dir);
        const auto path = dir / "run" / (testing::app_id() + "-si.sock");
        // Something other than a socket lies at the path; the claim must fail and name what it
        // found instead of replacing it.
        c.prepare(path);
        RunningClient client(env);
        const auto role = client.claim();
        ASSERT_FALSE(role) << c.what;
        EXPECT_EQ(role.error().message, "cannot become the running client: " + path.string() + " is " + c.found +
                                            ", not the single-instance socket; remove it")
            << c.what;
    }
}

TEST(SingleInstance, NothingIsExchangedWithAnotherUser) {
    TempDir dir;
    // Seen from a launch of another uid, this test's listener belongs to a stranger: the launch sends
    // nothing and goes on as a client of its own.
    RunningClient client(test::environment_in(dir));
    ASSERT_EQ(client.claim(), SingleInstanceRole::Primary);
    // Built with the current uid plus one, this SingleInstance sees the test's listener as another
    // user's; its poster drops tasks.
    SingleInstance stranger(::getuid() + 1, [](std::function<void()>) {});
    EXPECT_EQ(stranger.claim(dir / "run", testing::app_id(), Handover{"/", {"/usr/bin/wrenholm", "from a stranger"}},
                             [](std::vector<std::string>, std::string) {}),
              SingleInstanceRole::Primary);
    // Had the stranger's launch sent anything, it would have been posted first.
    EXPECT_EQ(launch(test::environment_in(dir, {"/usr/bin/wrenholm", "own"})), SingleInstanceRole::HandedOver);
    auto received = client.next();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->args, (std::vector<std::string>{"/usr/bin/wrenholm", "own"}));

    // And a listener of another uid takes nothing from this test's user. (Another user's listener
    // can only be in a folder that user shares with ours, which runtime_dir never picks.)
    TempDir other;
    const auto shared = other.make_dir("run");
    PostedTasks foreign_tasks;
    // A listener that takes uid plus one as its own, in a fresh folder; the real launch below,
    // from this test's uid, is then a stranger to it.
    SingleInstance foreign(::getuid() + 1, foreign_tasks.poster());
    ASSERT_EQ(foreign.claim(shared, testing::app_id(), Handover{"/", {"/usr/bin/wrenholm"}},
                            [](std::vector<std::string>, std::string) {}),
              SingleInstanceRole::Primary);
    // The launch's runtime folder is other's "run", where the foreign listener sits.
    const auto refused = launch(test::environment_in(other, {"/usr/bin/wrenholm", "x"}));
    ASSERT_FALSE(refused);
    // The launch gets an error rather than a role, and the foreign side posted nothing.
    EXPECT_EQ(refused.error().message, "the running client refused the hand-over");
    EXPECT_EQ(foreign_tasks.pending(), 0U);
}

TEST(SingleInstance, LaunchesAtTheSameTimeFindExactlyOneRunningClient) {
    TempDir dir;
    constexpr int kLaunches = 8;
    // Left by a crashed client: every launch sees it as stale, and only one may replace it.
    const auto stale = bound_socket(dir.make_dir("run") / (testing::app_id() + "-si.sock"));
    ASSERT_TRUE(stale);
    Pipe start, primary_ready, handed, finish;
    std::vector<std::unique_ptr<Child>> launches;
    for (int i = 0; i < kLaunches; ++i) {
        // Each child is forked with copies of all four pipes.
        launches.push_back(std::make_unique<Child>([&, i] {
            // Each child closes its own copy of start's write end, so end of file comes once the
            // parent has closed its copy too.
            start.write_end.reset();
            if (start.receive()) {  // all wait for the end of the pipe, then go at once
                return 10;
            }
            test::TestSystem system(test::environment_in(dir, {"/usr/bin/wrenholm", std::to_string(i)}),
                               [](std::function<void()> task) { task(); });
            // Each hand-over that reaches this child's handler writes one byte into handed, which
            // the parent counts at the end.
            const auto role =
                system.claim_single_instance(testing::app_id(), [&](std::vector<std::string>, std::string) { handed.send(); });
            if (!role) {
                return 2;
            }
            if (*role == SingleInstanceRole::HandedOver) {
                return 0;
            }
            // Sends its index as the byte, so the parent knows which child not to wait on before
            // finish.
            primary_ready.send(static_cast<char>(i));
            (void)finish.receive();
            // 3 marks the primary's normal end, which the parent checks.
            return 3;
        }));
    }
    // The parent closes both ends of start: closing the write end releases the children together,
    // and the read end is not needed here.
    start.write_end.reset();
    start.read_end.reset();

    const auto primary = primary_ready.receive();
    ASSERT_TRUE(primary);
    int handed_over = 0;
    for (int i = 0; i < kLaunches; ++i) {
        if (i != *primary) {
            handed_over += launches[static_cast<std::size_t>(i)]->wait_exit_code() == 0;
        }
    }
    EXPECT_EQ(handed_over, kLaunches - 1);
    // The running client stays until every other launch has ended, so none of them could take over.
    finish.send();
    EXPECT_EQ(launches[static_cast<std::size_t>(*primary)]->wait_exit_code(), 3);
    int deliveries = 0;
    // has_byte comes first so the loop stops once handed is empty instead of blocking for the
    // safety timeout; every child has ended, so no byte is still on its way.
    while (handed.has_byte() && handed.receive()) {
        ++deliveries;
    }
    // One delivery for each launch that handed over: seven for eight launches.
    EXPECT_EQ(deliveries, kLaunches - 1);
}

}  // namespace
}  // namespace wrenholm
