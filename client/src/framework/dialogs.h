#pragma once

#include <string>

namespace wrenholm {

// Native message boxes: error icon, one OK button, no owner window.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Blocks the calling (loop) thread until the user closes the box.
    virtual void show_error_blocking(const std::string& title, const std::string& text) = 0;
    // Shows the box without blocking the loop; returns at once.
    virtual void show_error(const std::string& title, const std::string& text) = 0;
};

}  // namespace wrenholm
