#pragma once

#include <windows.h>

#include <objbase.h>

#include <memory>

#include "base/unique_resource.h"

namespace wrenholm {

// A kernel handle as a UniqueResource. Null and INVALID_HANDLE_VALUE both mean "none", since Win32
// functions disagree on which of the two reports a failure.
struct HandleTraits {
    using Value = HANDLE;
    static constexpr HANDLE none = nullptr;
    static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { CloseHandle(handle); }
};

// Owns one kernel handle and closes it once.
using UniqueHandle = UniqueResource<HandleTraits>;

// A window as a UniqueResource: destroyed once, unless the system destroyed it first and its owner
// let it go (release) when told so.
struct WindowTraits {
    using Value = HWND;
    static constexpr HWND none = nullptr;
    static bool valid(HWND window) { return window != nullptr; }
    static void close(HWND window) { DestroyWindow(window); }
};

// Owns one window of this thread and destroys it once.
using UniqueWindow = UniqueResource<WindowTraits>;

// Memory the system allocated with LocalAlloc for the caller (FormatMessage's text, CommandLineToArgvW's
// list).
struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
template <class T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

// Memory a COM interface allocated with CoTaskMemAlloc for the caller (out-parameter texts).
struct CoTaskMemDeleter {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};
template <class T>
using CoTaskMemory = std::unique_ptr<T, CoTaskMemDeleter>;

}  // namespace wrenholm
