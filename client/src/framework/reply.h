#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/json.h"

namespace wrenholm {

// What a page receives when a call ends without an answer of its body.
inline constexpr std::string_view kDroppedReplyText = "Command ended without a reply";

// The answer channel of one page call. Copies share one answer: the first resolve or reject from
// any thread goes to the page, later ones are ignored, and when the last copy goes away unanswered
// the page's call is rejected with kDroppedReplyText, so that no page waits forever.
class Reply {
public:
    // Receives the one answer: a JSON value, or the error text the page's promise rejects with.
    using Sink = std::function<void(Result<Json> answer)>;

    // A reply that answers nowhere (a default for moved-from calls).
    Reply() = default;
    explicit Reply(Sink sink);

    void resolve(Json value) const;
    void reject(std::string error) const;
    void reject(Error error) const;
    // A body's result as it is: its value, or its error text.
    void answer(Result<Json> result) const;
    // A body without a value answers null.
    void answer(Result<void> result) const;

    [[nodiscard]] bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace wrenholm
