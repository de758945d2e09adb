#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "platform/sim/sim_recorder.h"

namespace wrenholm {

// Message boxes of the simulated desktop: recorded, and closed by the "user" at once.
class DialogsSim final : public Dialogs {
public:
    struct Box {
        std::string title;
        std::string text;
        bool blocking = false;
    };

    explicit DialogsSim(SimRecorder& recorder) : recorder_(recorder) {}

    void show_error_blocking(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;

    [[nodiscard]] std::vector<Box> boxes() const;

private:
    SimRecorder& recorder_;
    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
};

}  // namespace wrenholm
