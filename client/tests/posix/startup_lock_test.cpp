#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/posix/system_posix.h"
#include "platform/posix/runtime_dir.h"
#include "posix/posix_test_support.h"

namespace wrenholm {
namespace {

using test::Child;
using test::Pipe;
using test::TempDir;

constexpr const char* kLockName = "Local\\cn.quorvane.wrenholm.online.startup";

test::TestSystem system_in(const PosixEnvironment& env) {
    return test::TestSystem(env);
}

TEST(RuntimeFileName, MapsLockNamesToSafeFileNames) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {kLockName, "cn.quorvane.wrenholm.online.startup.lock"},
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

TEST(RuntimeDir, UsesXdgRuntimeDirOrAPrivateFolderOfTheUser) {
    TempDir dir;
    auto env = test::environment_in(dir);
    EXPECT_EQ(runtime_dir(env), dir / "run");

    const auto fallback = env.shared_temp_root / ("wrenholm-" + std::to_string(env.uid));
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
        const auto fallback = env.shared_temp_root / ("wrenholm-" + std::to_string(env.uid));
        c.prepare(fallback, dir.make_dir("elsewhere"));
        const auto result = runtime_dir(env);
        ASSERT_FALSE(result) << c.what;
        EXPECT_NE(result.error().message.find("is not a folder of this user"), std::string::npos) << c.what;
    }
}

TEST(StartupLock, ReportsTheSystemErrorWhenTheFolderIsMissing) {
    TempDir dir;
    auto env = test::environment_in(dir);
    env.vars["XDG_RUNTIME_DIR"] = (dir / "missing").native();
    auto system = system_in(env);
    const auto lock = system.acquire_startup_lock(kLockName);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(lock.error().os_code, ENOENT);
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
    const auto lock_file = dir / "run" / "cn.quorvane.wrenholm.online.startup.lock";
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
