#pragma once

// A program started by the smoke test, read line by line. Every wait is for an event (a line, the end
// of the output, the end of the process) up to a deadline; nothing sleeps for a fixed time.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace wrenholm::program_test {

using Clock = std::chrono::steady_clock;
using Environment = std::map<std::string, std::string>;

// This process's environment as a map, to start children with changes.
[[nodiscard]] Environment current_environment();

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH) with exactly this environment. Its standard output comes to
    // this object; its standard error goes to the log file (appended), or with an empty path joins the
    // standard output. It gets SIGTERM should this process die first. Empty on failure, with the
    // reason in `error`.
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv, const Environment& environment,
                                             const std::filesystem::path& stderr_log, std::string& error);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A process still running is stopped (SIGTERM, then SIGKILL when it does not end) and reaped.
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Every line read so far, in order, without line breaks.
    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

    // The index of the first line at or after `from` that satisfies the test, reading more lines as
    // they come until the deadline; empty at the deadline or once the output has ended without one.
    std::optional<std::size_t> wait_for_line(const std::function<bool(const std::string&)>& test, std::size_t from,
                                             Clock::time_point deadline);
    // Reads until the output ends (every process holding it has closed it); false at the deadline.
    bool read_to_end(Clock::time_point deadline);
    [[nodiscard]] bool output_ended() const { return !output_; }

    // The raw wait status once the process has ended; empty at the deadline.
    std::optional<int> wait(Clock::time_point deadline);
    // True while the process exists and has not ended (an ended child that is not reaped is no longer
    // running).
    [[nodiscard]] bool running() const;
    void signal(int number) const;

private:
    ChildProcess(pid_t pid, UniqueFd output) : pid_(pid), output_(std::move(output)) {}
    // Reads what is available, waiting for it until the deadline; false at the deadline or the end.
    bool read_more(Clock::time_point deadline);

    pid_t pid_ = -1;
    bool reaped_ = false;
    UniqueFd output_;
    std::string partial_;
    std::vector<std::string> lines_;
};

// A short text for a raw wait status: "exit code 0", "signal 6".
[[nodiscard]] std::string describe_status(int status);

}  // namespace wrenholm::program_test
