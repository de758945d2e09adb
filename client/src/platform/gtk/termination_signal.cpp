#include "platform/gtk/termination_signal.h"

#include <glib-unix.h>

#include <csignal>

namespace wrenholm {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

TerminationSignal::~TerminationSignal() {
    for (const unsigned source : sources_) {
        if (source != 0) g_source_remove(source);
    }
}

void TerminationSignal::watch() {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        if (sources_[i] == 0) sources_[i] = g_unix_signal_add(kEndingSignals[i], on_signal, &loop_);
    }
}

int TerminationSignal::on_signal(void* loop) {
    static_cast<EventLoop*>(loop)->exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace wrenholm
