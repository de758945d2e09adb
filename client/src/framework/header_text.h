#pragma once

// The name or value of one header line of a web view's request or answer. Answers made on the loop
// thread mostly carry names and values fixed in the program ("Cache-Control", "no-store", a content
// type from a table); those can be held as views (lasting), so that building such an answer
// allocates nothing for them. Any other text is owned.

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace wrenholm {

class HeaderText {
public:
    HeaderText() = default;
    HeaderText(std::string text) : owned_(std::move(text)) {}  // NOLINT: texts convert as they are
    HeaderText(const char* text) : owned_(text) {}             // NOLINT

    // A text that outlives every answer (a literal, or a row of one of the program's constant
    // tables): kept as a view, never copied.
    [[nodiscard]] static HeaderText lasting(std::string_view text) {
        HeaderText made;
        made.lasting_ = text;
        made.is_lasting_ = true;
        return made;
    }

    [[nodiscard]] std::string_view view() const {
        return is_lasting_ ? lasting_ : std::string_view(owned_);
    }
    [[nodiscard]] std::string str() const { return std::string(view()); }

    friend bool operator==(const HeaderText& a, const HeaderText& b) { return a.view() == b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const HeaderText& text);

private:
    // A view is kept apart from the owned text (rather than pointing into it), so that moving the
    // owned text never leaves it dangling.
    std::string owned_;
    std::string_view lasting_;
    bool is_lasting_ = false;
};

}  // namespace wrenholm
