#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/posix/system_posix.h"
#include "platform/posix/runtime_dir.h"
#include "platform/posix/single_instance.h"
#include "posix/posix_test_support.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using test::Child;
using test::Pipe;
using test::TempDir;

const std::string kLockName = testing::startup_lock_name();

test::TestSystem system_in(const PosixEnvironment& env) {
    return test::TestSystem(env);
}

// Where a launch keeps its lock and socket when $XDG_RUNTIME_DIR will not do.
std::filesystem::path fallback_of(const PosixEnvironment& env) {
    return std::filesystem::path(env.vars.at("HOME")) / ".cache" / "wrenholm-runtime";
}

TEST(RuntimeFileName, MapsLockNamesToSafeFileNames) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {kLockName, (testing::app_id() + ".online.startup.lock")},
        {"Global\\app", "app.lock"},
        {"a/b\\c d", "a_b_c_d.lock"},
        {"../../etc/passwd", ".._.._etc_passwd.lock"},
        {"名字", "______.lock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runtime_file_name(c.name, ".lock"), c.expected) << c.name;
    }
    EXPECT_FALSE(runtime_file_name("", ".lock"));
    EXPECT_FALSE(runtime_file_name("Local\\", ".lock"));
    EXPECT_FALSE(runtime_file_name(std::string(300, 'a'), ".lock"));
}

TEST(RuntimeDir, UsesXdgRuntimeDirOrAPrivateFolderInTheUsersHome) {
    TempDir dir;
    auto env = test::environment_in(dir);
    EXPECT_EQ(runtime_dir(env), dir / "run");

    const auto fallback = fallback_of(env);
    for (const char* unusable : {"", "relative/run"}) {
        env.vars["XDG_RUNTIME_DIR"] = unusable;
        EXPECT_EQ(runtime_dir(env), fallback) << unusable;
    }
    struct stat info{};
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    // Opened up by hand but still ours: made private again.
    ::chmod(fallback.c_str(), 0755);
    EXPECT_EQ(runtime_dir(env), fallback);
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    // Without a home folder there is no place that only this user could have made.
    env.vars.erase("HOME");
    env.account_home.reset();
    const auto homeless = runtime_dir(env);
    ASSERT_FALSE(homeless);
    EXPECT_TRUE(homeless.error().message.starts_with("no folder for runtime files")) << homeless.error().message;
}

TEST(RuntimeDir, RefusesAFallbackFolderThatIsNotTheUsers) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& fallback, const std::filesystem::path& elsewhere)> prepare;
        bool other_user = false;
    };
    const Case cases[] = {
        {"symlink to a folder",
         [](const auto& fallback, const auto& elsewhere) { std::filesystem::create_directory_symlink(elsewhere, fallback); }},
        {"regular file", [](const auto& fallback, const auto&) { test::write_text(fallback, "x"); }},
        // Seen from a user with another uid, the folder made by this test's user belongs to someone else.
        {"folder of another user",
         [](const auto& fallback, const auto&) { std::filesystem::create_directory(fallback); }, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto env = test::environment_in(dir);
        env.vars.erase("XDG_RUNTIME_DIR");
        if (c.other_user) {
            env.uid += 1;
        }
        const auto fallback = fallback_of(env);
        std::filesystem::create_directories(fallback.parent_path());
        c.prepare(fallback, dir.make_dir("elsewhere"));
        const auto result = runtime_dir(env);
        ASSERT_FALSE(result) << c.what;
        EXPECT_NE(result.error().message.find("is not a folder of this user"), std::string::npos) << c.what;
        EXPECT_EQ(result.error().kind, ErrorKind::refused) << c.what;
    }
}

TEST(StartupLock, AnErrorNamesTheLockFile) {
    TempDir dir;
    auto env = test::environment_in(dir);
    const auto file = dir / "run" / (testing::app_id() + ".online.startup.lock");
    std::filesystem::create_directory(file);
    auto system = system_in(env);
    const auto lock = system.acquire_startup_lock(kLockName);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message, file.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(lock.error().os_code, EISDIR);
}

// A runtime folder that others can use is passed over, with one line that says why and where the
// client goes instead.
TEST(RuntimeDir, PassesOverAnXdgRuntimeDirThatIsNotPrivate) {
    constexpr uid_t kOtherUid = 65534;
    struct Case {
        const char* what;
        std::function<std::filesystem::path(const TempDir&)> prepare;
        std::string reason;
    };
    const Case cases[] = {
        {"open to all, of another user",
         [](const TempDir& dir) {
             const auto run = dir.make_dir("xdg", 0777);
             (void)::chown(run.c_str(), kOtherUid, kOtherUid);
             return run;
         },
         "belongs to uid 65534"},
        {"a shared sticky folder", [](const TempDir& dir) { return dir.make_dir("xdg", 01777); },
         "is open to other users (mode 1777)"},
        {"readable by the group", [](const TempDir& dir) { return dir.make_dir("xdg", 0750); },
         "is open to other users (mode 0750)"},
        {"a symlink to a private folder",
         [](const TempDir& dir) {
             const auto link = dir / "xdg";
             std::filesystem::create_directory_symlink(dir.make_dir("private"), link);
             return link;
         },
         "is a symlink"},
        {"missing", [](const TempDir& dir) { return dir / "xdg"; }, "No such file or directory"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto env = test::environment_in(dir);
        const auto xdg = c.prepare(dir);
        env.vars["XDG_RUNTIME_DIR"] = xdg.native();
        const auto fallback = fallback_of(env);
        std::vector<std::string> warnings;
        EXPECT_EQ(runtime_dir(env, [&](const std::string& line) { warnings.push_back(line); }), fallback) << c.what;
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        EXPECT_TRUE(warnings[0].starts_with("XDG_RUNTIME_DIR is not used (")) << warnings[0];
        EXPECT_NE(warnings[0].find(xdg.string()), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("the runtime folder is " + fallback.string())) << warnings[0];
    }
    // A private folder of the user is taken as it is, without a word.
    TempDir dir;
    auto env = test::environment_in(dir);
    std::vector<std::string> warnings;
    EXPECT_EQ(runtime_dir(env, [&](const std::string& line) { warnings.push_back(line); }), dir / "run");
    EXPECT_TRUE(warnings.empty());
}

// A private runtime folder so deep that the single-instance socket's path would not fit a socket
// address is passed over like any other unusable folder, and the client starts in the fallback folder.
TEST(RuntimeDir, PassesOverAFolderTooDeepForTheSocket) {
    TempDir dir;
    auto env = test::environment_in(dir);
    const auto socket_name = single_instance_socket_name(testing::app_id());
    ASSERT_TRUE(socket_name);
    std::filesystem::path deep = dir / "run";
    while ((deep / *socket_name).native().size() < 108) deep /= "deeper";
    std::filesystem::create_directories(deep);
    ASSERT_EQ(::chmod(deep.c_str(), 0700), 0);
    env.vars["XDG_RUNTIME_DIR"] = deep.native();
    const auto fallback = fallback_of(env);

    // Without a socket to place the folder will do (a lock file's path has no such bound).
    EXPECT_EQ(runtime_dir(env), deep);
    std::vector<std::string> warnings;
    EXPECT_EQ(runtime_dir(env, [&](const std::string& line) { warnings.push_back(line); }, *socket_name), fallback);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("is too long for a socket's path"), std::string::npos) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("the runtime folder is " + fallback.string())) << warnings[0];

    // A launch takes its start-up lock first, then claims the single instance: it becomes the running
    // client with its socket in the fallback folder, and a later launch finds it there.
    test::TestSystem first(env);
    auto lock = first.acquire_startup_lock(kLockName);
    ASSERT_TRUE(lock) << lock.error().message;
    const auto claimed = first.claim_single_instance(testing::app_id(), [](std::vector<std::string>, std::string) {});
    ASSERT_TRUE(claimed) << claimed.error().message;
    EXPECT_EQ(*claimed, SingleInstanceRole::Primary);
    struct stat info{};
    EXPECT_EQ(::lstat((fallback / *socket_name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    test::TestSystem later(env);
    const auto second = later.claim_single_instance(testing::app_id(), [](std::vector<std::string>, std::string) {});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, SingleInstanceRole::HandedOver);
}

// Another user who can write to the runtime folder holds a lock on the start-up lock file and puts a
// listener of its own where the client's socket goes: the client still starts, at once, as the one
// running client, in a folder of its own.
TEST(RuntimeDir, AnotherUserInASharedRuntimeFolderCannotHoldUpOrImpersonateTheClient) {
    constexpr uid_t kOtherUid = 65534;
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);  // the other user must reach the shared folder inside
    const auto shared = dir.make_dir("shared-run", 01777);
    Pipe ready, done;
    Child intruder([&] {
        if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) {
            return 10;
        }
        UniqueFd lock(::open((shared / (testing::app_id() + ".online.startup.lock")).c_str(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (!lock || ::flock(lock.get(), LOCK_EX) != 0) {
            return 11;
        }
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (shared / (testing::app_id() + "-si.sock")).c_str());
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener.get(), 8) != 0) {
            return 12;
        }
        ready.send();
        (void)done.receive();
        return 0;
    });
    ASSERT_TRUE(ready.receive()) << "the other user could not set up";

    auto env = test::environment_in(dir);
    env.vars["XDG_RUNTIME_DIR"] = shared.native();
    const auto fallback = fallback_of(env);
    // In a child of its own, so that a launch that would hang on the other user's lock fails the test.
    Child launch([&] {
        test::TestSystem system(env);
        auto lock = system.acquire_startup_lock(kLockName);
        if (!lock) {
            return 2;
        }
        const auto role = system.claim_single_instance(testing::app_id(), [](std::vector<std::string>, std::string) {});
        if (!role || *role != SingleInstanceRole::Primary) {
            return 3;
        }
        struct stat info{};
        if (::lstat((fallback / (testing::app_id() + "-si.sock")).c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
            return 4;
        }
        return 0;
    });
    EXPECT_EQ(launch.wait_exit_code(), 0);
    done.send();
    EXPECT_EQ(intruder.wait_exit_code(), 0);
}

// True once /proc/locks lists a process waiting for an flock on the file.
bool someone_waits_for(pid_t pid, const std::filesystem::path& file) {
    struct stat info{};
    if (::stat(file.c_str(), &info) != 0) {
        return false;
    }
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode;
        pid_t owner = 0;
        if (fields >> number >> arrow >> kind >> advisory >> mode >> owner && arrow == "->" && kind == "FLOCK" &&
            owner == pid && line.find(inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(StartupLock, ALaterStartWaitsUntilTheHolderReleases) {
    TempDir dir;
    const auto env = test::environment_in(dir);
    Pipe locked, release, released, finish;
    Child holder([&] {
        auto system = system_in(env);
        auto lock = system.acquire_startup_lock(kLockName);
        if (!lock) {
            return 2;
        }
        locked.send();
        if (!release.receive()) {
            return 3;
        }
        released.send();
        lock->reset();  // the guard gives the lock up while the process goes on
        (void)finish.receive();
        return 0;
    });
    ASSERT_TRUE(locked.receive());

    auto system = system_in(env);
    std::promise<bool> acquired;
    auto acquired_result = acquired.get_future();
    std::thread waiter([&] {
        auto lock = system.acquire_startup_lock(kLockName);
        // Only the holder's release may let us through.
        acquired.set_value(lock.has_value() && released.has_byte());
    });
    const auto lock_file = dir / "run" / (testing::app_id() + ".online.startup.lock");
    bool waiting = false;
    for (auto until = std::chrono::steady_clock::now() + test::kSafetyTimeout;
         !waiting && std::chrono::steady_clock::now() < until &&
         acquired_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;) {
        waiting = someone_waits_for(::getpid(), lock_file);
        if (!waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(waiting);
    release.send();
    ASSERT_EQ(acquired_result.wait_for(test::kSafetyTimeout), std::future_status::ready);
    EXPECT_TRUE(acquired_result.get());
    waiter.join();
    finish.send();
    EXPECT_EQ(holder.wait_exit_code(), 0);
}

TEST(StartupLock, AHolderThatIsKilledLeavesTheLockToTheNextStart) {
    TempDir dir;
    const auto env = test::environment_in(dir);
    Pipe locked;
    Child holder([&] {
        auto system = system_in(env);
        auto lock = system.acquire_startup_lock(kLockName);
        if (!lock) {
            return 2;
        }
        locked.send();
        for (;;) {
            ::pause();
        }
    });
    ASSERT_TRUE(locked.receive());
    holder.kill_now();
    const auto status = holder.wait_status();
    ASSERT_TRUE(status && WIFSIGNALED(*status));

    auto system = system_in(env);
    auto lock = std::async(std::launch::async, [&] { return system.acquire_startup_lock(kLockName).has_value(); });
    ASSERT_EQ(lock.wait_for(test::kSafetyTimeout), std::future_status::ready);
    EXPECT_TRUE(lock.get());
}

}  // namespace
}  // namespace wrenholm
