#include "platform/gtk/termination_signal.h"

#include <glib-unix.h>

#include <csignal>

namespace wrenholm {

TerminationSignal::~TerminationSignal() {
    if (source_ != 0) g_source_remove(source_);
}

void TerminationSignal::watch() {
    if (source_ == 0) source_ = g_unix_signal_add(SIGTERM, on_signal, &loop_);
}

int TerminationSignal::on_signal(void* loop) {
    static_cast<EventLoop*>(loop)->exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace wrenholm
