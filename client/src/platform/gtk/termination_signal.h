#pragma once

#include <array>

#include "framework/event_loop.h"

namespace wrenholm {

// SIGTERM (a session ending, a service manager, a test), SIGINT (Ctrl+C in the terminal that started
// the client) and SIGHUP (that terminal closing) as a request to end the loop with exit code 0, so that
// the client leaves as on "quit" and removes its single-instance socket. Watched only from watch() on,
// which the program calls once the loop runs: before that the signals keep their default action, so
// that a launch still waiting for the start-up lock can be stopped.
class TerminationSignal final {
public:
    explicit TerminationSignal(EventLoop& loop) : loop_(loop) {}
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    void watch();

private:
    static int on_signal(void* loop);

    EventLoop& loop_;
    std::array<unsigned, 3> sources_{};
};

}  // namespace wrenholm
