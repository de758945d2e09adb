#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/event_loop.h"
#include "framework/process.h"
#include "platform/sim/sim_recorder.h"

namespace wrenholm {

// What one simulated child does. Its times are virtual: it exits when the loop's clock has moved
// `exits_after` past its start, and deadlines pass when the clock reaches them.
struct ScriptedChild {
    enum class Input {
        reads,         // takes all of its input
        exits_unread,  // exits at once without reading: writing finds the pipe closed
        never_reads,   // takes what a pipe buffer holds, then nothing more
    };
    std::string output;
    Input input = Input::reads;
    // Virtual time from its start until it exits by itself; nothing: it runs until it is
    // terminated or released.
    std::optional<std::chrono::milliseconds> exits_after = std::chrono::milliseconds(0);
    bool offers_input = true;
};

// The process launcher of the simulated desktop. Each start takes the next scripted child (none
// left: the start fails). Operations are logged as "process.start PROGRAM ARGS...",
// "process.write", "process.wait", "process.terminate", and each can be made to fail by that name.
// Waiting on virtual time needs a thread other than the loop's (the worker pool in Threads mode):
// on the loop thread a wait that would have to let time pass fails instead of hanging the test.
class ProcessLauncherSim final : public ProcessLauncher {
public:
    // What a pipe takes from a writer whose reader does not read.
    static constexpr std::size_t kPipeCapacity = 65536;

    ProcessLauncherSim(EventLoop& loop, SimRecorder& recorder);
    ~ProcessLauncherSim() override;
    ProcessLauncherSim(const ProcessLauncherSim&) = delete;
    ProcessLauncherSim& operator=(const ProcessLauncherSim&) = delete;

    Result<std::unique_ptr<ChildProcess>> start(const ProcessCommand& command) override;
    [[nodiscard]] std::optional<std::string> environment_variable(std::string_view name) const override;

    void script(ScriptedChild child);
    void set_environment_variable(std::string name, std::optional<std::string> value);

    // The commands started and the input each child took, in start order.
    [[nodiscard]] std::vector<ProcessCommand> started() const;
    [[nodiscard]] std::vector<std::string> inputs() const;
    // Children started and neither exited nor terminated.
    [[nodiscard]] std::size_t running() const;
    // Threads blocked right now in a wait or a write of a child.
    [[nodiscard]] std::size_t blocked() const;
    // Makes every running child exit now, as scripted.
    void release_all();

    struct Shared;

private:
    EventLoop& loop_;
    SimRecorder& recorder_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace wrenholm
