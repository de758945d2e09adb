#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace wrenholm {

// One speech recognition at a time. A recognition holds a claim from the moment its call is
// accepted until its job has ended; the claim gives the slot back when it goes away, on every path
// (answer, error, exception). There is no queue: a call that finds the slot taken is refused.
class SpeechState {
public:
    class Claim {
    public:
        Claim(Claim&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() {
            if (state_ != nullptr) state_->busy_.exchange(0);
        }

    private:
        friend class SpeechState;
        explicit Claim(SpeechState* state) : state_(state) {}
        SpeechState* state_;
    };

    // The slot, or nothing while another recognition holds it. The state must outlive the claim.
    [[nodiscard]] std::optional<Claim> try_claim() {
        if (busy_.exchange(1) != 0) return std::nullopt;
        return Claim(this);
    }

    [[nodiscard]] bool busy() const { return busy_.load() != 0; }

private:
    std::atomic<std::uint8_t> busy_{0};
};

}  // namespace wrenholm
