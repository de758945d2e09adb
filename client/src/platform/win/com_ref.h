#pragma once

#include <unknwn.h>

#include <utility>

namespace wrenholm {

// Holds one reference to a COM object and releases it once.
template <class T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already owns (an out parameter's).
    static ComRef adopt(T* object) {
        ComRef made;
        made.object_ = object;
        return made;
    }
    // Adds a reference of its own.
    static ComRef retain(T* object) {
        if (object != nullptr) object->AddRef();
        return adopt(object);
    }
    ~ComRef() { reset(); }
    ComRef(const ComRef& other) : object_(other.object_) {
        if (object_ != nullptr) object_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    [[nodiscard]] T* get() const { return object_; }
    T* operator->() const { return object_; }
    [[nodiscard]] explicit operator bool() const { return object_ != nullptr; }
    // For out parameters: drops what is held and hands out the slot.
    T** put() {
        reset();
        return &object_;
    }
    void reset() {
        if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
    }
    // The object as another of its interfaces; empty when it has none.
    template <class U>
    [[nodiscard]] ComRef<U> query(const IID& iid) const {
        ComRef<U> other;
        if (object_ == nullptr || FAILED(object_->QueryInterface(iid, reinterpret_cast<void**>(other.put())))) {
            return ComRef<U>();
        }
        return other;
    }

private:
    T* object_ = nullptr;
};

}  // namespace wrenholm
