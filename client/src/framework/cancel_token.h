#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace wrenholm {

// Asks running work to stop. The work checks its token where stopping leaves nothing half done (between
// two downloaded pieces, before a file is renamed into place) and ends early. The waits it breaks off
// are an HTTP request's wait for the network, which fails at once, and a write to or a wait for a child
// process, which ends as if its deadline had passed. A default token is never cancelled. Tokens may be
// copied and read from any thread.
class CancelToken {
public:
    CancelToken() = default;
    [[nodiscard]] bool cancelled() const { return flag_ && flag_->load(std::memory_order_acquire); }

private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}

    std::shared_ptr<const std::atomic<bool>> flag_;
};

// The owning end of a cancellation: every token taken from it sees cancel() (any thread). A source is
// cancelled once and stays so; start a new source for new work.
class CancelSource {
public:
    void cancel() { flag_->store(true, std::memory_order_release); }
    [[nodiscard]] bool cancelled() const { return flag_->load(std::memory_order_acquire); }
    [[nodiscard]] CancelToken token() const { return CancelToken(flag_); }

private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace wrenholm
