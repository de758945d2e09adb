#include "framework/header_text.h"

#include <cstring>
#include <ostream>

namespace wrenholm {

void HeaderText::copy_text(std::string_view text) {
    if (text.size() <= kInlineCapacity) {
        if (!text.empty()) std::memcpy(storage_.bytes, text.data(), text.size());
        kind_ = Kind::Inline;
    } else {
        char* bytes = new char[text.size()];
        std::memcpy(bytes, text.data(), text.size());
        storage_.data = bytes;
        kind_ = Kind::Heap;
    }
    size_ = text.size();
}

void HeaderText::copy_from(const HeaderText& other) {
    if (other.kind_ == Kind::Heap) {
        copy_text(other.view());
        return;
    }
    // A view stays a view; inline bytes are copied with the storage.
    storage_ = other.storage_;
    size_ = other.size_;
    kind_ = other.kind_;
}

HeaderText& HeaderText::operator=(const HeaderText& other) {
    if (this != &other) {
        release();
        clear();  // empty, should the copy fail
        copy_from(other);
    }
    return *this;
}

std::ostream& operator<<(std::ostream& out, const HeaderText& text) { return out << text.view(); }

}  // namespace wrenholm
