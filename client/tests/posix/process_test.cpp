/*
 * Tests spawn_self by starting this very test program again with a filter that runs only
 * PosixSpawnSelfChild. That child writes its command line and ignored-signal mask to an inherited
 * descriptor, which the parent compares with what it asked for. A second spawn_self test shows
 * that the program path held in the environment is started, using a shell script in its place. The
 * last tests check the stack size and thread name from run_on_thread_with_stack, and how it
 * reports a refused attribute or an escaped exception.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/posix/thread_with_stack.h"
#include "posix/posix_test_support.h"

namespace wrenholm {
namespace {

// 8 MiB; the stack test requires at least this much, since the size read back may be larger.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// The child finds the descriptor number after this flag in its own command line.
constexpr std::string_view kEchoFdFlag = "--wrenholm-echo-fd=";

std::string own_command_line() {
    return test::read_text("/proc/self/cmdline");
}

std::string ignored_signals() {
    const std::string status = test::read_text("/proc/self/status");
    const auto at = status.find("SigIgn:");
    // Keeps only the "SigIgn:" line with its hex mask, or an empty string when it is absent.
    return at == std::string::npos ? "" : status.substr(at, status.find('\n', at) - at);
}

// Runs only inside the process that the next test starts with spawn_self: it reports its command
// line and ignored signals on the descriptor named in its arguments.
TEST(PosixSpawnSelfChild, EchoesItsCommandLine) {
    const std::string command_line = own_command_line();
    const auto at = command_line.find(kEchoFdFlag);
    // Without the flag this is an ordinary run, so the test skips instead of writing to a
    // descriptor it was never given.
    if (at == std::string::npos) {
        GTEST_SKIP() << "only run by SpawnSelf";
    }
    // stoi stops at the first non-digit, here the NUL that ends the argument in
    // /proc/self/cmdline.
    const int fd = std::stoi(command_line.substr(at + kEchoFdFlag.size()));
    // The command line comes first, NUL-separated as /proc gives it, then a newline and the SigIgn
    // line; the parent splits the two at the length of its expected arguments.
    const std::string report = command_line + "\n" + ignored_signals();
    ASSERT_EQ(::write(fd, report.data(), report.size()), static_cast<ssize_t>(report.size()));
}

// The child inherits this process's environment; where the test program runs as one shard of several,
// the shard variables would leave the child's one test in another shard and the child would run none.
class WithoutTestSharding {
public:
    WithoutTestSharding() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            // Saved before unsetting, so the destructor puts back only the variables that were
            // set.
            if (const char* value = std::getenv(kNames[i])) saved_[i] = value;
            ::unsetenv(kNames[i]);
        }
    }
    ~WithoutTestSharding() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (saved_[i]) ::setenv(kNames[i], saved_[i]->c_str(), 1);
        }
    }
    WithoutTestSharding(const WithoutTestSharding&) = delete;
    WithoutTestSharding& operator=(const WithoutTestSharding&) = delete;

private:
    static constexpr const char* kNames[] = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};
    std::optional<std::string> saved_[std::size(kNames)];
};

TEST(SpawnSelf, StartsThisProgramWithTheSameArgumentsAndNoShell) {
    test::Pipe echo;
    // The child's end must survive exec; every descriptor of the adapter's own does not.
    UniqueFd inherited(::fcntl(echo.write_end.get(), F_DUPFD, 3));
    ASSERT_TRUE(inherited);
    echo.write_end.reset();
    // Shell metacharacters, an empty argument and raw bytes must reach the child unchanged, which
    // holds only if no shell reparses them; argv0 is a custom name too.
    const std::vector<std::string> args = {"renamed-argv0",
                                           "--gtest_filter=PosixSpawnSelfChild.EchoesItsCommandLine",
                                           "a|b; echo $HOME",
                                           "",
                                           "\xff\xfe",
                                           std::string(kEchoFdFlag) + std::to_string(inherited.get())};
    test::TempDir dir;
    test::TestSystem system(test::environment_in(dir, args));

    // A parent that ignores SIGPIPE must not hand that on.
    struct sigaction ignore{};
    struct sigaction previous{};
    // SIGPIPE is ignored only around spawn_self, and the previous action is put back after it.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const auto spawned = [&] {
        // The lambda limits the removal of the sharding variables to the spawn, which is when the
        // child copies the environment.
        const WithoutTestSharding unsharded;
        return system.spawn_self();
    }();
    ::sigaction(SIGPIPE, &previous, nullptr);
    // Drops the parent's copy of the child's end; otherwise the read loop below would never see
    // end of file.
    inherited.reset();
    ASSERT_TRUE(spawned) << spawned.error().message;

    std::string report;
    // Reads until end of file, once the child exits, or until the safety timeout.
    while (auto byte = echo.receive()) {
        report.push_back(*byte);
    }
    int status = 0;
    ASSERT_GT(::waitpid(-1, &status, 0), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string expected;
    for (const auto& arg : args) {
        expected += arg;
        expected.push_back('\0');
    }
    ASSERT_TRUE(report.starts_with(expected)) << report;
    const std::string ignored = report.substr(expected.size());
    ASSERT_TRUE(ignored.starts_with("\nSigIgn:\t")) << ignored;
    // The mask starts 9 characters in, past "\nSigIgn:\t"; bit SIGPIPE-1 belongs to SIGPIPE, so
    // zero there means the child does not ignore it.
    const auto mask = std::stoull(ignored.substr(9), nullptr, 16);
    EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0U) << ignored;
}

// After an upgrade "/proc/self/exe" names the deleted old image; a restart must start the program
// file that now lies where this one was found at start-up.
TEST(SpawnSelf, StartsTheProgramFileFoundAtStartUp) {
    test::TempDir dir;
    const auto program = dir / "upgraded-wrenholm";
    const auto out = dir / "started";
    // The script writes $0 and then each argument, each followed by '|', into out.
    test::write_text(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out.string() + "'\n");
    ::chmod(program.c_str(), 0755);
    auto env = test::environment_in(dir, {"/usr/bin/wrenholm", "--autostart"});
    env.program = program;
    test::TestSystem system(env);
    ASSERT_TRUE(system.spawn_self());
    int status = 0;
    ASSERT_GT(::waitpid(-1, &status, 0), 0);
    // A script's $0 is the path it was run from, so this shows that program itself ran, followed
    // by the arguments after the first.
    EXPECT_EQ(test::read_text(out), program.string() + "|--autostart|");
}

TEST(ThreadWithStack, RunsTheBodyOnANamedThreadWithTheStackAskedFor) {
    std::size_t stack = 0;
    // 16 bytes, name plus NUL, is the Linux limit for thread names, which is why the name reads
    // back cut to 15 characters: "wrenholm-contex".
    std::string name(16, '\0');
    bool other_thread = false;
    const pthread_t caller = ::pthread_self();
    const auto ran = run_on_thread_with_stack(kContextStack, "wrenholm-context-builder", [&] {
        pthread_attr_t attributes;
        ::pthread_getattr_np(::pthread_self(), &attributes);
        ::pthread_attr_getstacksize(&attributes, &stack);
        ::pthread_attr_destroy(&attributes);
        ::pthread_getname_np(::pthread_self(), name.data(), name.size());
        // pthread_equal returns zero for two different threads.
        other_thread = ::pthread_equal(caller, ::pthread_self()) == 0;
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kContextStack);
    EXPECT_EQ(std::string(name.c_str()), "wrenholm-contex");
}

TEST(ThreadWithStack, ReportsTheOsErrorOrAnEscapedException) {
    bool ran = false;
    // A 1-byte stack is refused when the thread is set up, so the body never runs and the OS code
    // is EINVAL.
    const auto refused = run_on_thread_with_stack(1, "tiny", [&] { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_FALSE(ran);
    EXPECT_EQ(refused.error().message, "Invalid argument (os error 22)");
    EXPECT_EQ(refused.error().os_code, EINVAL);

    // An exception that escapes the body comes back as an error naming the thread and the what()
    // text, with no OS code.
    const auto thrown = run_on_thread_with_stack(kContextStack, "ctx", [] { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "thread ctx ended with an exception: boom");
    EXPECT_FALSE(thrown.error().os_code);
}

}  // namespace
}  // namespace wrenholm
