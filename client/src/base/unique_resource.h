#pragma once

#include <utility>

namespace wrenholm {

// Sole owner of one system resource (a descriptor, a handle, a window), given back once: when the
// owner goes, is reset, or takes another. It holds values that name a resource of the system rather
// than point at memory of this process, some with a "none" of their own (-1, INVALID_HANDLE_VALUE);
// memory or an object that a library allocated and takes back through one call is a std::unique_ptr
// with FreeWith (below) instead. `Traits` says what the system calls it and how it is given back:
//   using Value = ...;                       // the system's type
//   static constexpr Value none = ...;       // what an empty owner holds
//   static bool valid(Value);                // whether a value names a resource
//   static void close(Value);                // gives a valid one back
template <class Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : value_(value) {}
    UniqueResource(UniqueResource&& other) noexcept : value_(std::exchange(other.value_, Traits::none)) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(std::exchange(other.value_, Traits::none));
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    [[nodiscard]] Value get() const { return value_; }
    [[nodiscard]] bool valid() const { return Traits::valid(value_); }
    [[nodiscard]] explicit operator bool() const { return valid(); }

    // Gives back what is held and holds `value` instead.
    void reset(Value value = Traits::none) {
        if (valid()) Traits::close(value_);
        value_ = value;
    }
    // Hands what is held to the caller, who gives it back.
    [[nodiscard]] Value release() { return std::exchange(value_, Traits::none); }

private:
    Value value_ = Traits::none;
};

// The traits of a resource that its type's zero (null) marks as none and one call of the system gives
// back (DestroyWindow, RegCloseKey...): the type and the call are the whole of them.
//   using UniqueMenu = UniqueResource<ClosedWith<HMENU, DestroyMenu>>;
template <class T, auto Close>
struct ClosedWith {
    using Value = T;
    static constexpr T none{};
    static bool valid(T value) { return value != T{}; }
    static void close(T value) { Close(value); }
};

// The deleter of a std::unique_ptr that owns an object a library made and takes back through one
// function of its own (g_bytes_unref, curl_easy_cleanup, X509_free, closedir, LocalFree...): the
// function is the whole of the type, so no kind of object needs a deleter written for it.
//   std::unique_ptr<GBytes, FreeWith<g_bytes_unref>> bytes(g_bytes_new(...));
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* object) const {
        Free(object);
    }
};

}  // namespace wrenholm
