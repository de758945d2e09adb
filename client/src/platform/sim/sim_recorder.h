#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

namespace wrenholm {

// The operation log and the failure table shared by the parts of the simulated desktop. Entries read
// like "main.show", "mini.set_position 10,20" or "main.webview.eval window.__petWidgetVisible?.()";
// an operation that was made to fail is logged with " [failed]" after it.
// Failures are keyed by operation name ("main.set_size", "create_tray", "app_data_dir") and last
// until healed. Thread-safe.
class SimRecorder {
public:
    void record(std::string entry);
    [[nodiscard]] std::vector<std::string> log() const;
    void clear_log();

    void fail(std::string operation, std::string text);
    void heal(const std::string& operation);

    // The injected failure of an operation, if any, without logging.
    [[nodiscard]] Result<void> check(const std::string& operation) const;
    // Logs the entry and returns the injected failure of the operation, if any.
    [[nodiscard]] Result<void> attempt(const std::string& operation, std::string entry);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::map<std::string, std::string, std::less<>> failures_;
};

}  // namespace wrenholm
