#pragma once

#include "framework/event_loop.h"

namespace wrenholm {

// SIGTERM (a session ending, a service manager, a test) as a request to end the loop with exit code 0.
// Watched only from watch() on, which the program calls once the loop runs: before that the signal
// keeps its default action, so that a launch still waiting for the start-up lock can be stopped.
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
    unsigned source_ = 0;
};

}  // namespace wrenholm
