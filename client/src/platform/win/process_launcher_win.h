#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/process.h"

namespace wrenholm {

// Child processes on Windows: CreateProcessW of an absolute path with no console window, standard
// input and output on overlapped named pipes of its own (so that writes and reads can stop at a
// deadline), standard error on NUL, and only those three handles inherited (so no child started at
// the same time holds another's pipe open). Each child runs in a job object that kills everything in
// it when the job's handle closes: terminating or dropping a child also ends what it started.
class ProcessLauncherWin final : public ProcessLauncher {
public:
    using Clock = std::function<ProcessDeadline()>;

    explicit ProcessLauncherWin(Clock clock = [] { return std::chrono::steady_clock::now(); });

    Result<std::unique_ptr<ChildProcess>> start(const ProcessCommand& command) override;
    [[nodiscard]] std::optional<std::string> environment_variable(std::string_view name) const override;

private:
    Clock clock_;
    std::atomic<unsigned> next_pipe_{0};
};

}  // namespace wrenholm
