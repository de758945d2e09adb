#include "program/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

extern char** environ;  // read by current_environment()

namespace wrenholm::program_test {
namespace {

// Milliseconds left until the deadline, for poll(): never negative.
int poll_timeout(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// "11 (SIGSEGV)".
std::string signal_text(int number) {
    const char* abbreviation = ::sigabbrev_np(number);
    return std::to_string(number) + " (" + (abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "unknown") +
           ")";
}

}  // namespace

Environment current_environment() {
    Environment environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return environment;
}

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const Environment& environment,
                                                const std::filesystem::path& stderr_log, std::string& error) {
    int output[2];
    int exec_failure[2];
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(exec_failure, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    UniqueFd read_end(output[0]);
    UniqueFd write_end(output[1]);
    UniqueFd failure_read(exec_failure[0]);
    UniqueFd failure_write(exec_failure[1]);
    UniqueFd log;
    if (!stderr_log.empty()) {
        log.reset(::open(stderr_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!log) {
            error = "cannot open " + stderr_log.string() + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }

    // Everything the child needs is made before the fork: after it, the child only calls what is safe
    // between fork and exec.
    std::vector<std::string> arguments = argv;
    std::vector<char*> argument_pointers;
    for (auto& argument : arguments) argument_pointers.push_back(argument.data());
    argument_pointers.push_back(nullptr);
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> variable_pointers;
    for (auto& variable : variables) variable_pointers.push_back(variable.data());
    variable_pointers.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (pid == 0) {
        // The child ends with the test program, even one that a sanitizer or a timeout aborts, so that
        // no display, bus or client is left behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_input >= 0) ::dup2(null_input, 0);
        ::dup2(write_end.get(), 1);
        ::dup2(log ? log.get() : write_end.get(), 2);
        ::execvpe(argument_pointers[0], argument_pointers.data(), variable_pointers.data());
        const int reason = errno;
        (void)!::write(failure_write.get(), &reason, sizeof reason);
        ::_exit(127);
    }
    // Only the child writes now: the output ends when the child and whatever it started have closed it.
    write_end.reset();
    failure_write.reset();
    ChildProcess child(pid, std::filesystem::path(argv.front()).filename().string(), std::move(read_end));
    // The exec either succeeds, which closes the failure pipe unwritten, or reports why it did not.
    int reason = 0;
    ssize_t got = 0;
    do {
        got = ::read(failure_read.get(), &reason, sizeof reason);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof reason)) {
        error = "cannot start " + argv.front() + ": " + std::strerror(reason);
        return std::nullopt;  // the child has ended; its destructor reaps it
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      name_(std::move(other.name_)),
      reaped_(other.reaped_),
      sent_signals_(other.sent_signals_),
      crash_(std::move(other.crash_)),
      output_(std::move(other.output_)),
      partial_(std::move(other.partial_)),
      lines_(std::move(other.lines_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        std::swap(pid_, other.pid_);
        std::swap(name_, other.name_);
        std::swap(reaped_, other.reaped_);
        std::swap(sent_signals_, other.sent_signals_);
        std::swap(crash_, other.crash_);
        std::swap(output_, other.output_);
        std::swap(partial_, other.partial_);
        std::swap(lines_, other.lines_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
    if (pid_ <= 0 || reaped_) return;
    // SIGTERM first: Xvfb removes its lock file and socket, the client ends its WebKit processes.
    signal(SIGTERM);
    if (wait(Clock::now() + std::chrono::seconds(10))) return;
    signal(SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) reaped(status);
}

bool ChildProcess::read_more(Clock::time_point deadline) {
    if (!output_) return false;
    pollfd ready{output_.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, poll_timeout(deadline));
    if (polled < 0 && errno == EINTR) return true;
    if (polled <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        // The end: a last line without a line break still counts.
        if (!partial_.empty()) lines_.push_back(std::exchange(partial_, {}));
        output_.reset();
        return false;
    }
    partial_.append(buffer, static_cast<std::size_t>(got));
    for (auto newline = partial_.find('\n'); newline != std::string::npos; newline = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, newline));
        partial_.erase(0, newline + 1);
    }
    return true;
}

std::optional<std::size_t> ChildProcess::wait_for_line(const std::function<bool(const std::string&)>& test,
                                                       std::size_t from, Clock::time_point deadline) {
    for (std::size_t next = from;;) {
        for (; next < lines_.size(); ++next) {
            if (test(lines_[next])) return next;
        }
        if (!read_more(deadline)) {
            // One more look: the last read may have ended the output with a line.
            for (; next < lines_.size(); ++next) {
                if (test(lines_[next])) return next;
            }
            return std::nullopt;
        }
    }
}

bool ChildProcess::read_to_end(Clock::time_point deadline) {
    while (output_) {
        if (!read_more(deadline) && output_) return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(Clock::time_point deadline) {
    if (pid_ <= 0 || reaped_) return std::nullopt;
    // A pidfd becomes readable when the process ends: a wait for the event, with a deadline.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (!exited) return std::nullopt;
    for (;;) {
        pollfd ready{exited.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, poll_timeout(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        break;
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    reaped(status);
    return status;
}

void ChildProcess::reaped(int status) {
    reaped_ = true;
    if (WIFSIGNALED(status) && ((sent_signals_ >> WTERMSIG(status)) & 1U) == 0) {
        crash_ = name_ + " (pid " + std::to_string(pid_) + ") died of signal " + signal_text(WTERMSIG(status));
        std::fprintf(stderr, "%s\n", crash_->c_str());
    }
}

bool ChildProcess::running() const {
    if (pid_ <= 0 || reaped_ || ::kill(pid_, 0) != 0) return false;
    siginfo_t info{};
    // Looks without reaping: an ended child stays a zombie until wait() takes it.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

void ChildProcess::signal(int number) {
    if (pid_ <= 0 || reaped_) return;
    if (number > 0 && number < 64) sent_signals_ |= std::uint64_t{1} << number;
    ::kill(pid_, number);
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + signal_text(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

}  // namespace wrenholm::program_test
