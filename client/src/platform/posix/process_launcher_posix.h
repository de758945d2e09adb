#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/process.h"

namespace wrenholm {

// Child processes on POSIX: posix_spawn of an absolute path, pipes and /dev/null made close-on-exec
// (so no other child started at the same time inherits them), a process group per child, and
// deadlines measured on the clock it is given (the event loop's).
class ProcessLauncherPosix final : public ProcessLauncher {
public:
    using Clock = std::function<ProcessDeadline()>;

    // `environment` is what environment_variable answers from (a copy taken at start-up); the
    // children themselves inherit the process's environment as it is when they start.
    explicit ProcessLauncherPosix(std::map<std::string, std::string, std::less<>> environment,
                                  Clock clock = [] { return std::chrono::steady_clock::now(); });

    Result<std::unique_ptr<ChildProcess>> start(const ProcessCommand& command) override;
    [[nodiscard]] std::optional<std::string> environment_variable(std::string_view name) const override;

private:
    std::map<std::string, std::string, std::less<>> environment_;
    Clock clock_;
};

}  // namespace wrenholm
