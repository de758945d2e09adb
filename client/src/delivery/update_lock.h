#pragma once

// The one overlay update that may run in the process, and the worker it runs on.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "framework/workers.h"

namespace wrenholm {

// Taken only by try-lock, never waited for: a second update is refused, not queued. A job that
// stopped on a broken invariant while holding it poisons it, and a poisoned lock stays taken for
// the life of the process, since what that job left behind is unknown.
class UpdateLock {
public:
    class Claim {
    public:
        Claim(Claim&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() {
            if (lock_ != nullptr) lock_->held_.store(false, std::memory_order_release);
        }
        void poison() {
            if (lock_ != nullptr) lock_->poisoned_.store(true, std::memory_order_release);
        }

    private:
        friend class UpdateLock;
        explicit Claim(UpdateLock* lock) : lock_(lock) {}
        UpdateLock* lock_;
    };

    // The lock, or nothing while another job holds it or it is poisoned. The lock must outlive the
    // claim.
    [[nodiscard]] std::optional<Claim> try_claim() {
        if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
        if (held_.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
        return Claim(this);
    }
    [[nodiscard]] bool busy() const {
        return held_.load(std::memory_order_acquire) || poisoned_.load(std::memory_order_acquire);
    }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> poisoned_{false};
};

// Shared state of overlay updates, registered beside the Overlay: the update lock and the one
// worker thread that downloads, checks and unpacks packages and removes old version folders. One
// thread keeps those folder removals in order with the jobs. A job holds on to the lock, never to this:
// the worker must go with the App's states (its queued jobs dropped, the running one waited for),
// since a job reports to the App.
class OverlayUpdates {
public:
    explicit OverlayUpdates(WorkerPool& pool) : executor_(pool.make_executor("update", 1)) {}
    OverlayUpdates(const OverlayUpdates&) = delete;
    OverlayUpdates& operator=(const OverlayUpdates&) = delete;

    [[nodiscard]] UpdateLock& lock() { return *lock_; }
    [[nodiscard]] std::shared_ptr<UpdateLock> shared_lock() const { return lock_; }
    [[nodiscard]] Executor& worker() { return *executor_; }

private:
    std::shared_ptr<UpdateLock> lock_ = std::make_shared<UpdateLock>();
    std::shared_ptr<Executor> executor_;
};

}  // namespace wrenholm
