#pragma once

// The name or value of one header line of a web view's request or answer. Answers made on the loop
// thread mostly carry names and values fixed in the program ("Cache-Control", "no-store", a content
// type from a table); those are held as views (lasting), and the short texts made per answer (a
// length, most content types) inside the object, so that building such an answer allocates nothing
// for its header texts and moving one copies a few words. Longer texts are owned on the heap.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace wrenholm {

class HeaderText {
public:
    HeaderText() noexcept = default;
    HeaderText(const std::string& text) { copy_text(text); }  // NOLINT: texts convert as they are
    HeaderText(const char* text) { copy_text(text); }         // NOLINT
    HeaderText(const HeaderText& other) { copy_from(other); }
    HeaderText(HeaderText&& other) noexcept { take_from(other); }
    HeaderText& operator=(const HeaderText& other);
    HeaderText& operator=(HeaderText&& other) noexcept {
        if (this != &other) {
            release();
            take_from(other);
        }
        return *this;
    }
    ~HeaderText() { release(); }

    // A text that outlives every answer (a literal, or a row of one of the program's constant
    // tables): kept as a view, never copied.
    [[nodiscard]] static HeaderText lasting(std::string_view text) noexcept {
        HeaderText made;
        made.storage_.data = text.data();
        made.size_ = text.size();
        return made;
    }

    [[nodiscard]] std::string_view view() const noexcept {
        return {kind_ == Kind::Inline ? storage_.bytes : storage_.data, size_};
    }
    [[nodiscard]] std::string str() const { return std::string(view()); }

    friend bool operator==(const HeaderText& a, const HeaderText& b) noexcept { return a.view() == b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const HeaderText& text);

private:
    enum class Kind : unsigned char { Lasting, Inline, Heap };
    static constexpr std::size_t kInlineCapacity = 24;

    void copy_text(std::string_view text);
    void copy_from(const HeaderText& other);
    void take_from(HeaderText& other) noexcept {
        storage_ = other.storage_;
        size_ = other.size_;
        kind_ = other.kind_;
        other.clear();
    }
    void release() noexcept {
        if (kind_ == Kind::Heap) delete[] storage_.data;
    }
    void clear() noexcept {
        storage_.data = "";
        size_ = 0;
        kind_ = Kind::Lasting;
    }

    union Storage {
        const char* data;               // Lasting: the viewed text; Heap: the owned bytes
        char bytes[kInlineCapacity];    // Inline: the owned bytes
    };
    Storage storage_{.data = ""};
    std::size_t size_ = 0;
    Kind kind_ = Kind::Lasting;
};

}  // namespace wrenholm
