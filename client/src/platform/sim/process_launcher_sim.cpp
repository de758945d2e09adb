#include "platform/sim/process_launcher_sim.h"

#include <condition_variable>
#include <utility>

#include "base/path_text.h"

namespace wrenholm {

// One child's state. Children and the launcher share one mutex and one condition, which the loop's
// timers and release_all() signal.
struct SimChildState {
    ScriptedChild script;
    ProcessDeadline started_at;
    bool exited = false;
    bool terminated = false;
    bool released = false;
    std::string input;
};

struct ProcessLauncherSim::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ScriptedChild> scripts;
    std::map<std::string, std::string, std::less<>> environment;
    std::vector<ProcessCommand> started;
    std::vector<std::shared_ptr<SimChildState>> children;
    std::size_t blocked = 0;
};

namespace {

class ChildProcessSim final : public ChildProcess {
public:
    ChildProcessSim(EventLoop& loop, SimRecorder& recorder, std::shared_ptr<ProcessLauncherSim::Shared> shared,
                    std::shared_ptr<SimChildState> state)
        : loop_(loop), recorder_(recorder), shared_(std::move(shared)), state_(std::move(state)) {}

    ~ChildProcessSim() override {
        const std::lock_guard lock(shared_->mutex);
        if (!state_->exited) state_->terminated = true;
    }
    ChildProcessSim(const ChildProcessSim&) = delete;
    ChildProcessSim& operator=(const ChildProcessSim&) = delete;

    [[nodiscard]] bool has_input() const override { return state_->script.offers_input && !input_closed_; }

    Result<InputOutcome> write_input(std::string_view bytes, std::size_t /*output_cap*/, ProcessDeadline deadline,
                                     const CancelToken& stop) override {
        if (auto injected = recorder_.attempt("process.write", "process.write " + std::to_string(bytes.size()));
            !injected) {
            input_closed_ = true;
            return fail(injected.error());
        }
        input_closed_ = true;
        std::unique_lock lock(shared_->mutex);
        switch (state_->script.input) {
        case ScriptedChild::Input::reads:
            state_->input.assign(bytes);
            return InputOutcome::written;
        case ScriptedChild::Input::exits_unread:
            return bytes.empty() ? InputOutcome::written : InputOutcome::closed_by_child;
        case ScriptedChild::Input::never_reads:
            if (bytes.size() <= ProcessLauncherSim::kPipeCapacity) return InputOutcome::written;
            if (!block_until(lock, deadline, stop, /*exit_counts=*/false)) {
                return fail("a simulated child cannot block the loop thread");
            }
            return InputOutcome::deadline_passed;
        }
        return fail("unknown input behaviour");
    }

    Result<ChildExit> wait(std::size_t output_cap, ProcessDeadline deadline, const CancelToken& stop) override {
        WRENHOLM_TRY(recorder_.attempt("process.wait", "process.wait"));
        std::unique_lock lock(shared_->mutex);
        if (!has_exited(lock) && !block_until(lock, deadline, stop, /*exit_counts=*/true)) {
            return fail("a simulated child cannot block the loop thread");
        }
        if (!has_exited(lock)) return ChildExit{ExitOutcome::deadline_passed, {}};
        state_->exited = true;
        const std::string& output = state_->script.output;
        if (output.size() > output_cap) return ChildExit{ExitOutcome::output_over_cap, output.substr(0, output_cap)};
        return ChildExit{ExitOutcome::exited, output};
    }

    void terminate() override {
        recorder_.record("process.terminate");
        const std::lock_guard lock(shared_->mutex);
        if (!state_->exited) state_->terminated = true;
        input_closed_ = true;
    }

private:
    [[nodiscard]] std::optional<ProcessDeadline> exit_time() const {
        if (state_->script.input == ScriptedChild::Input::exits_unread) return state_->started_at;
        if (!state_->script.exits_after) return std::nullopt;
        return state_->started_at + *state_->script.exits_after;
    }

    bool has_exited(std::unique_lock<std::mutex>& /*held*/) const {
        if (state_->exited || state_->released) return true;
        const auto at = exit_time();
        return at && loop_.now() >= *at;
    }

    // Blocks until the deadline passes on the loop's clock, the caller stops waiting or, when
    // exit_counts, the child exits first. False when that would need time to pass on the loop thread
    // itself.
    bool block_until(std::unique_lock<std::mutex>& lock, ProcessDeadline deadline, const CancelToken& stop,
                     bool exit_counts) {
        auto until = deadline;
        if (const auto at = exit_time(); exit_counts && at && *at < until) until = *at;
        const auto reached = [&] {
            return stop.cancelled() || loop_.now() >= deadline || (exit_counts && has_exited(lock)) ||
                   (!exit_counts && state_->released);
        };
        if (reached()) return true;
        if (loop_.is_loop_thread()) return false;
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(until - loop_.now());
        const TimerId timer = loop_.post_after(delay, [shared = shared_] {
            const std::lock_guard wake(shared->mutex);
            shared->changed.notify_all();
        });
        ++shared_->blocked;
        shared_->changed.notify_all();
        // A cancellation rings no bell here, so the wait looks at the token now and then.
        while (!shared_->changed.wait_for(lock, std::chrono::milliseconds(10), reached)) {
        }
        --shared_->blocked;
        loop_.cancel_timer(timer);
        return true;
    }

    EventLoop& loop_;
    SimRecorder& recorder_;
    std::shared_ptr<ProcessLauncherSim::Shared> shared_;
    std::shared_ptr<SimChildState> state_;
    bool input_closed_ = false;
};

}  // namespace

ProcessLauncherSim::ProcessLauncherSim(EventLoop& loop, SimRecorder& recorder)
    : loop_(loop), recorder_(recorder), shared_(std::make_shared<Shared>()) {}

ProcessLauncherSim::~ProcessLauncherSim() = default;

Result<std::unique_ptr<ChildProcess>> ProcessLauncherSim::start(const ProcessCommand& command) {
    std::string entry = "process.start " + command.program;
    for (const auto& argument : command.arguments) entry += " " + argument.substr(0, 40);
    WRENHOLM_TRY(recorder_.attempt("process.start", std::move(entry)));
    // Absolute as the platform reads it: "/usr/bin/x" here, "C:\\Windows\\..." on Windows.
    if (command.program.empty() || !path_from_utf8(command.program).is_absolute()) {
        return fail("not an absolute program path: " + command.program);
    }
    const std::lock_guard lock(shared_->mutex);
    if (shared_->scripts.empty()) return fail("no scripted child for " + command.program);
    auto state = std::make_shared<SimChildState>();
    state->script = std::move(shared_->scripts.front());
    shared_->scripts.pop_front();
    state->started_at = loop_.now();
    shared_->started.push_back(command);
    shared_->children.push_back(state);
    return std::make_unique<ChildProcessSim>(loop_, recorder_, shared_, std::move(state));
}

std::optional<std::string> ProcessLauncherSim::environment_variable(std::string_view name) const {
    const std::lock_guard lock(shared_->mutex);
    const auto it = shared_->environment.find(name);
    if (it == shared_->environment.end()) return std::nullopt;
    return it->second;
}

void ProcessLauncherSim::script(ScriptedChild child) {
    const std::lock_guard lock(shared_->mutex);
    shared_->scripts.push_back(std::move(child));
}

void ProcessLauncherSim::set_environment_variable(std::string name, std::optional<std::string> value) {
    const std::lock_guard lock(shared_->mutex);
    if (value) {
        shared_->environment.insert_or_assign(std::move(name), std::move(*value));
    } else {
        shared_->environment.erase(name);
    }
}

std::vector<ProcessCommand> ProcessLauncherSim::started() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->started;
}

std::vector<std::string> ProcessLauncherSim::inputs() const {
    const std::lock_guard lock(shared_->mutex);
    std::vector<std::string> inputs;
    for (const auto& child : shared_->children) inputs.push_back(child->input);
    return inputs;
}

std::size_t ProcessLauncherSim::running() const {
    const std::lock_guard lock(shared_->mutex);
    std::size_t count = 0;
    for (const auto& child : shared_->children) {
        if (child->exited || child->terminated || child->released) continue;
        const auto& script = child->script;
        const bool exited_by_now =
            script.input == ScriptedChild::Input::exits_unread ||
            (script.exits_after && loop_.now() >= child->started_at + *script.exits_after);
        if (!exited_by_now) ++count;
    }
    return count;
}

std::size_t ProcessLauncherSim::blocked() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->blocked;
}

void ProcessLauncherSim::release_all() {
    const std::lock_guard lock(shared_->mutex);
    for (const auto& child : shared_->children) {
        if (!child->terminated) child->released = true;
    }
    shared_->changed.notify_all();
}

}  // namespace wrenholm
