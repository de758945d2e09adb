/*
 * Each message box is logged in the shared recorder, then its title, text and whether it blocked
 * are kept under the mutex for boxes() to read.
 */
#include "platform/sim/dialogs_sim.h"

namespace wrenholm {

void DialogsSim::show_error_blocking(const std::string& title, const std::string& text) {
    recorder_.record("dialogs.show_error_blocking " + title);
    const std::lock_guard lock(mutex_);
    boxes_.push_back(Box{title, text, true});
}

void DialogsSim::show_error(const std::string& title, const std::string& text) {
    recorder_.record("dialogs.show_error " + title);
    const std::lock_guard lock(mutex_);
    boxes_.push_back(Box{title, text, false});
}

// Returns a copy taken under the lock, so the caller holds a snapshot that later boxes do not
// change.
std::vector<DialogsSim::Box> DialogsSim::boxes() const {
    const std::lock_guard lock(mutex_);
    return boxes_;
}

}  // namespace wrenholm
