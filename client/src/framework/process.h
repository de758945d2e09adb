#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/cancel_token.h"

namespace wrenholm {

// A program to start: its absolute path (never looked up in PATH, never run by a shell) and the
// arguments after the program's own name.
struct ProcessCommand {
    std::string program;
    std::vector<std::string> arguments;
};

// The environment variable that names the Windows folder (its programs are under "System32").
inline constexpr std::string_view kSystemRootVariable = "SystemRoot";

// Deadlines are points on the event loop's clock (EventLoop::now), so that the simulated desktop can
// let them pass on virtual time.
using ProcessDeadline = std::chrono::steady_clock::time_point;

// How writing a child's standard input ended.
enum class InputOutcome {
    written,          // every byte was written and the pipe is closed
    closed_by_child,  // the child closed its end (or exited) before it had read everything
    deadline_passed,  // the child did not take the bytes in time
};

// How waiting for a child ended.
enum class ExitOutcome {
    exited,           // the child exited and closed its output; `output` holds all of it
    deadline_passed,  // still running (or still holding its output open) at the deadline
    output_over_cap,  // it wrote more than the cap allowed
};

struct ChildExit {
    ExitOutcome outcome = ExitOutcome::exited;
    std::string output;  // what the child wrote to its standard output, at most the cap
};

// One child process with piped standard input and output, standard error on the null device, in a
// process group of its own. Its output is read whenever the child is waited on or written to, so a
// child that writes before it reads never blocks on a full pipe. Used from one thread at a time.
// Dropping a child that is still running terminates its group and reaps it.
// A cancelled `stop` ends a write or a wait as if its deadline had passed (within about 100 ms), so
// that a client on its way out does not sit out a child's whole time limit.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    // False when the child has no input pipe to write to.
    [[nodiscard]] virtual bool has_input() const = 0;
    // Writes all of the bytes to the child's standard input, then closes it (closed also when the
    // write fails). Output that arrives meanwhile is kept, up to `output_cap` bytes. Errors are
    // failures of the pipe itself.
    virtual Result<InputOutcome> write_input(std::string_view bytes, std::size_t output_cap,
                                             ProcessDeadline deadline, const CancelToken& stop = {}) = 0;
    // Reads the child's output until it closes it and exits, or until the deadline or the cap.
    // Errors are read failures.
    virtual Result<ChildExit> wait(std::size_t output_cap, ProcessDeadline deadline, const CancelToken& stop = {}) = 0;
    // Kills the child's whole process group and reaps the child. Harmless once the child has exited.
    virtual void terminate() = 0;
};

// Starts child processes and answers what children inherit of this process's environment.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;

    // Starts the program. A path that is not absolute is refused without trying.
    virtual Result<std::unique_ptr<ChildProcess>> start(const ProcessCommand& command) = 0;
    // A variable of this process's environment, or nothing when it is unset.
    [[nodiscard]] virtual std::optional<std::string> environment_variable(std::string_view name) const = 0;
};

}  // namespace wrenholm
