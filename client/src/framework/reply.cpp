/*
 * Every copy of a Reply shares one State. resolve and both reject forms wrap their argument in a
 * Result<Json> and pass it through answer, and State lets only the first answer reach the sink.
 * When the last copy releases State without an answer, State's destructor sends the dropped-reply
 * error instead.
 */
#include "framework/reply.h"

#include <atomic>
#include <utility>

namespace wrenholm {

struct Reply::State {
    Sink sink;
    std::atomic<bool> answered{false};

    explicit State(Sink s) : sink(std::move(s)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ~State() {
        if (!answered.exchange(true)) deliver(fail(std::string(kDroppedReplyText)));
    }

    void answer(Result<Json> result) {
        // exchange tests and sets the flag in one step, so two threads answering at once cannot
        // both deliver.
        if (answered.exchange(true)) return;
        deliver(std::move(result));
    }

    void deliver(Result<Json> result) noexcept {
        // A Reply built from an empty Sink swallows its answer, yet still counts as answered.
        if (!sink) return;
        // The sink runs on whatever thread answered; nothing may escape from it.
        try {
            sink(std::move(result));
        } catch (...) {
        }
    }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::resolve(Json value) const { answer(Result<Json>(std::move(value))); }

void Reply::reject(std::string error) const { answer(Result<Json>(fail(std::move(error)))); }

void Reply::reject(Error error) const { answer(Result<Json>(fail(std::move(error)))); }

void Reply::answer(Result<Json> result) const {
    // A default-constructed Reply has no state: its answers vanish and answered() stays false.
    if (state_) state_->answer(std::move(result));
}

void Reply::answer(Result<void> result) const {
    if (result) {
        resolve(nullptr);
    } else {
        answer(Result<Json>(fail(std::move(result.error()))));
    }
}

bool Reply::answered() const { return state_ && state_->answered.load(); }

}  // namespace wrenholm
