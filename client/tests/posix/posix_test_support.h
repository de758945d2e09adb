#pragma once

// Real-process helpers for the POSIX adapter's tests. Every wait is for an event (a byte on a pipe,
// a child's exit); the timeouts only keep a broken build from hanging the suite.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/posix_environment.h"
#include "platform/posix/system_posix.h"
#include "platform/posix/unique_fd.h"
#include "temp_dir.h"

namespace wrenholm::test {

inline constexpr std::chrono::seconds kSafetyTimeout{60};

// SystemPosix leaves opening URIs and revealing files to the desktop adapter.
class TestSystem final : public SystemPosix {
public:
    using SystemPosix::SystemPosix;
    explicit TestSystem(PosixEnvironment env) : SystemPosix(std::move(env), [](std::function<void()>) {}) {}
    Result<void> open_uri(const std::string&) override { return fail("no desktop in tests"); }
    Result<void> reveal_file(const std::filesystem::path&) override { return fail("no desktop in tests"); }
    Result<void> show_download_folder() override { return fail("no desktop in tests"); }
};

// A user's environment inside a temporary folder: home, runtime folder and configuration folder.
inline PosixEnvironment environment_in(const TempDir& dir, std::vector<std::string> args = {"/usr/bin/wrenholm"}) {
    PosixEnvironment env;
    env.args = std::move(args);
    env.program = std::filesystem::read_symlink("/proc/self/exe");
    env.uid = ::getuid();
    env.vars["HOME"] = dir.make_dir("home").native();
    env.vars["XDG_RUNTIME_DIR"] = dir.make_dir("run").native();
    env.vars["XDG_CONFIG_HOME"] = dir.make_dir("config").native();
    return env;
}

// A one-way channel between processes or threads, both ends close-on-exec.
class Pipe {
public:
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            std::abort();
        }
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }

    void send(char byte = 'x') const { (void)!::write(write_end.get(), &byte, 1); }

    // The next byte, or nothing at end of file or after the safety timeout.
    [[nodiscard]] std::optional<char> receive() const {
        pollfd fd{read_end.get(), POLLIN, 0};
        const int timeout = static_cast<int>(std::chrono::milliseconds(kSafetyTimeout).count());
        if (::poll(&fd, 1, timeout) <= 0) {
            return std::nullopt;
        }
        char byte = 0;
        if (::read(read_end.get(), &byte, 1) != 1) {
            return std::nullopt;
        }
        return byte;
    }

    // True when a byte is waiting now.
    [[nodiscard]] bool has_byte() const {
        pollfd fd{read_end.get(), POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
    }

    UniqueFd read_end;
    UniqueFd write_end;
};

// A forked child that runs `body` and exits with its result; killed and reaped if still running when
// dropped. The child never returns into the test framework.
class Child {
public:
    explicit Child(const std::function<int()>& body) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 100;
            try {
                code = body();
            } catch (...) {
                code = 101;
            }
            ::_exit(code);
        }
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // The raw wait status once the child has ended, or nothing after the safety timeout.
    std::optional<int> wait_status() {
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        if (pidfd) {
            pollfd fd{pidfd.get(), POLLIN, 0};
            const int timeout = static_cast<int>(std::chrono::milliseconds(kSafetyTimeout).count());
            if (::poll(&fd, 1, timeout) <= 0) {
                return std::nullopt;
            }
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) {
            return std::nullopt;
        }
        reaped_ = true;
        return status;
    }

    // The exit code, or -1 when it did not exit normally in time.
    int wait_exit_code() {
        const auto status = wait_status();
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    void kill_now() const { ::kill(pid_, SIGKILL); }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Stands in for the event loop: posted closures queue up until the test runs them on its own thread.
class PostedTasks {
public:
    [[nodiscard]] std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> task) {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            ready_.notify_all();
        };
    }

    // Runs the next posted closure; false when none arrived within the safety timeout.
    bool run_next() {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, kSafetyTimeout, [&] { return !tasks_.empty(); })) {
            return false;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        return true;
    }

    [[nodiscard]] std::size_t pending() {
        const std::lock_guard lock(mutex_);
        return tasks_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace wrenholm::test
