/*
 * Starts child programs with piped input and output and stderr sent to /dev/null, and drives their
 * I/O against a deadline on the given clock. start makes both pipes close-on-exec, sets the
 * parent's ends non-blocking and spawns the program in a process group of its own. The returned
 * ChildProcessPosix owns the pid and the parent's pipe ends. write_input works once and closes the
 * input afterwards. wait collects output up to a cap and reaps the child. terminate, also run by
 * the destructor, kills the whole group and reaps it unless wait already did.
 */
#include "platform/posix/process_launcher_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/spawn_process.h"

namespace wrenholm {
namespace {

using Milliseconds = std::chrono::milliseconds;

// A single poll never sleeps longer than this, so that a clock that is not the kernel's monotonic
// one (or a deadline computed against it) is looked at again soon.
constexpr Milliseconds kLongestPoll{100};
// How often a child that closed its output is looked at until it exits.
constexpr Milliseconds kExitPollInterval{5};

// Writing to a pipe whose reader is gone raises SIGPIPE, which would end the whole client. While
// one of these lives, SIGPIPE is blocked on the calling thread; a SIGPIPE that our own write raised
// is taken off the thread's pending set before the old mask comes back.
class SigpipeBlocked {
public:
    // Records whether SIGPIPE was already pending on entry. Such a signal came from elsewhere and
    // must survive, so the destructor consumes one only when none was pending before.
    SigpipeBlocked() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    // A zero timeout lets sigtimedwait take the pending SIGPIPE without waiting, and EINTR is
    // retried. The signal has to be taken before the old mask returns, or unblocking would deliver
    // it.
    ~SigpipeBlocked() {
        if (raised_ && !was_pending_) {
            const timespec no_wait{};
            while (::sigtimedwait(&sigpipe_, nullptr, &no_wait) == -1 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

    // Called when write fails with EPIPE, the case in which the kernel queues SIGPIPE for this
    // thread.
    void note_raised() { raised_ = true; }

private:
    sigset_t sigpipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

// Keeps the existing flags and adds O_NONBLOCK, so read and write return EAGAIN instead of
// blocking and poll does all the waiting.
Result<void> make_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return fail(last_os_error());
    return {};
}

class ChildProcessPosix final : public ChildProcess {
public:
    ChildProcessPosix(pid_t pid, UniqueFd input, UniqueFd output, ProcessLauncherPosix::Clock clock)
        : pid_(pid), input_(std::move(input)), output_(std::move(output)), clock_(std::move(clock)) {}

    ~ChildProcessPosix() override { terminate(); }
    ChildProcessPosix(const ChildProcessPosix&) = delete;
    ChildProcessPosix& operator=(const ChildProcessPosix&) = delete;

    [[nodiscard]] bool has_input() const override { return input_.valid(); }

    Result<InputOutcome> write_input(std::string_view bytes, std::size_t output_cap, ProcessDeadline deadline,
                                     const CancelToken& stop) override {
        // A second call fails here, since the first one closed the input.
        if (!input_) return fail("the child's input is closed");
        auto outcome = write_all(bytes, output_cap, deadline, stop);
        // Closed even after a failure or timeout, so the child's reads see end of file.
        input_.reset();
        return outcome;
    }

    Result<ChildExit> wait(std::size_t output_cap, ProcessDeadline deadline, const CancelToken& stop) override {
        // A child that reads until end of file would otherwise never finish or close its output.
        input_.reset();
        while (output_ && !over_cap_) {
            const auto left = remaining(deadline, stop);
            // The output gathered so far is moved out with the outcome, and the child is left for
            // terminate.
            if (left <= Milliseconds::zero()) return ChildExit{ExitOutcome::deadline_passed, std::move(output_buffer_)};
            pollfd watched{output_.get(), POLLIN, 0};
            const int ready = ::poll(&watched, 1, poll_timeout(left));
            if (ready == -1) {
                if (errno == EINTR) continue;
                return fail(last_os_error());
            }
            if (ready > 0) {
                WRENHOLM_TRY(drain_output(output_cap));
            }
        }
        // Over the cap the child is not reaped here; terminate, at the latest in the destructor,
        // kills and reaps it.
        if (over_cap_) return ChildExit{ExitOutcome::output_over_cap, std::move(output_buffer_)};
        // The output is closed; the child is about to exit, or holds on without it until the deadline.
        for (;;) {
            int status = 0;
            // WNOHANG returns 0 while the child still runs. The loop then sleeps for the lesser of
            // 5 ms and the time left, e.g. 3 ms when 3 ms remain.
            const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
            if (waited == pid_) {
                reaped_ = true;
                return ChildExit{ExitOutcome::exited, std::move(output_buffer_)};
            }
            if (waited == -1) {
                if (errno == EINTR) continue;
                return fail(last_os_error());
            }
            const auto left = remaining(deadline, stop);
            if (left <= Milliseconds::zero()) return ChildExit{ExitOutcome::deadline_passed, std::move(output_buffer_)};
            std::this_thread::sleep_for(std::min(left, kExitPollInterval));
        }
    }

    void terminate() override {
        input_.reset();
        output_.reset();
        if (reaped_) return;
        // The child is not reaped yet, so its pid still names our group, whatever it left running.
        ::kill(-pid_, SIGKILL);
        // Any error other than EINTR (such as ECHILD) also ends the loop, and the child is then
        // counted as reaped.
        while (::waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
        }
        reaped_ = true;
    }

private:
    Result<InputOutcome> write_all(std::string_view bytes, std::size_t output_cap, ProcessDeadline deadline,
                                   const CancelToken& stop) {
        // Lives for the whole write loop, so an EPIPE's signal is taken off when write_all
        // returns.
        SigpipeBlocked sigpipe;
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            const auto left = remaining(deadline, stop);
            if (left <= Milliseconds::zero()) return InputOutcome::deadline_passed;
            // Output is drained while input is written; otherwise a child blocked on a full output
            // pipe and we, blocked on its full input pipe, would wait on each other. With count 1
            // the second entry is not polled.
            pollfd watched[2] = {{input_.get(), POLLOUT, 0}, {output_ ? output_.get() : -1, POLLIN, 0}};
            const nfds_t count = output_ && !over_cap_ ? 2 : 1;
            const int ready = ::poll(watched, count, poll_timeout(left));
            if (ready == -1) {
                if (errno == EINTR) continue;
                return fail(last_os_error());
            }
            // Any revents, POLLHUP included, leads to a read, and drain_output then sees end of
            // file or the error.
            if (count == 2 && watched[1].revents != 0) {
                WRENHOLM_TRY(drain_output(output_cap));
            }
            if (watched[0].revents == 0) continue;
            // Partial writes are normal on a non-blocking pipe: if 4096 of 10000 bytes are taken,
            // the next round writes from offset 4096.
            const ssize_t written = ::write(input_.get(), bytes.data() + offset, bytes.size() - offset);
            if (written >= 0) {
                offset += static_cast<std::size_t>(written);
                continue;
            }
            // EAGAIN means the pipe had less room than poll suggested; the loop polls again.
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == EPIPE) {
                sigpipe.note_raised();
                // A child that stopped reading is an outcome, not an error.
                return InputOutcome::closed_by_child;
            }
            return fail(last_os_error());
        }
        return InputOutcome::written;
    }

    // Reads what the output pipe holds now. Past the cap, reading stops for good.
    Result<void> drain_output(std::size_t output_cap) {
        char chunk[65536];
        while (output_ && !over_cap_) {
            const ssize_t got = ::read(output_.get(), chunk, sizeof chunk);
            if (got > 0) {
                const auto size = static_cast<std::size_t>(got);
                // Keeps exactly output_cap bytes. With a cap of 100, 90 bytes held and a 30-byte
                // chunk, 10 bytes are appended and the other 20 are dropped.
                if (output_buffer_.size() + size > output_cap) {
                    output_buffer_.append(chunk, output_cap - output_buffer_.size());
                    over_cap_ = true;
                    return {};
                }
                output_buffer_.append(chunk, size);
                continue;
            }
            // 0 means every write end is closed. Resetting output_ is how wait and write_all learn
            // of end of file.
            if (got == 0) {
                output_.reset();
                return {};
            }
            if (errno == EINTR) continue;
            // The pipe is empty for now; poll says when more arrives.
            if (errno == EAGAIN) return {};
            return fail(last_os_error());
        }
        return {};
    }

    // No time is left once the deadline has passed or the caller has stopped waiting.
    [[nodiscard]] Milliseconds remaining(ProcessDeadline deadline, const CancelToken& stop) const {
        // A cancelled token yields zero, so callers report deadline_passed.
        if (stop.cancelled()) return Milliseconds::zero();
        const auto left = deadline - clock_();
        // Rounded up, so 0.2 ms left becomes 1 ms instead of counting as passed early.
        return left <= ProcessDeadline::duration::zero() ? Milliseconds::zero()
                                                         : std::chrono::ceil<Milliseconds>(left);
    }
    [[nodiscard]] static int poll_timeout(Milliseconds left) {
        // Capped at 100 ms: 2500 ms left gives 100, 40 gives 40, so the value always fits an int.
        return static_cast<int>(std::min(left, kLongestPoll).count());
    }

    pid_t pid_;
    UniqueFd input_;
    UniqueFd output_;
    ProcessLauncherPosix::Clock clock_;
    std::string output_buffer_;
    bool over_cap_ = false;
    bool reaped_ = false;
};

}  // namespace

ProcessLauncherPosix::ProcessLauncherPosix(std::map<std::string, std::string, std::less<>> environment, Clock clock)
    : environment_(std::move(environment)), clock_(std::move(clock)) {}

Result<std::unique_ptr<ChildProcess>> ProcessLauncherPosix::start(const ProcessCommand& command) {
    // An empty path fails here too.
    if (command.program.empty() || command.program.front() != '/') {
        return fail("not an absolute program path: " + command.program);
    }
    int input_pipe[2];
    if (::pipe2(input_pipe, O_CLOEXEC) == -1) return fail(last_os_error());
    // The read end [0] is for the child's input and the write end [1] stays with us; the output
    // pipe is the other way round.
    UniqueFd child_input(input_pipe[0]);
    UniqueFd input(input_pipe[1]);
    int output_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) == -1) return fail(last_os_error());
    UniqueFd output(output_pipe[0]);
    UniqueFd child_output(output_pipe[1]);
    UniqueFd null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_device) return fail(last_os_error());
    // Only the parent's ends become non-blocking; the child's ends keep blocking reads and writes.
    WRENHOLM_TRY(make_non_blocking(input.get()));
    WRENHOLM_TRY(make_non_blocking(output.get()));

    std::vector<std::string> argv;
    argv.reserve(command.arguments.size() + 1);
    // argv[0] is the program path itself, followed by the command's arguments.
    argv.push_back(command.program);
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    const SpawnOptions streams{.stdin_fd = child_input.get(),
                               .stdout_fd = child_output.get(),
                               .stderr_fd = null_device.get(),
                               .own_process_group = true};
    // The child's ends and /dev/null are local and go out of scope when start returns. Had the
    // parent kept the output pipe's write end, reads would never see end of file.
    auto pid = WRENHOLM_TRY_TAKE(spawn_process(command.program, argv, streams));
    return std::make_unique<ChildProcessPosix>(pid, std::move(input), std::move(output), clock_);
}

std::optional<std::string> ProcessLauncherPosix::environment_variable(std::string_view name) const {
    // Answers from the copy given at construction, empty values included, unlike
    // PosixEnvironment::var.
    const auto it = environment_.find(name);
    if (it == environment_.end()) return std::nullopt;
    return it->second;
}

}  // namespace wrenholm
