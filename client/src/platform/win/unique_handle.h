#pragma once

#include <windows.h>

#include <objbase.h>

#include <memory>

#include "base/unique_resource.h"

namespace wrenholm {

// A kernel handle, given back by `Close`, as a UniqueResource. Null and INVALID_HANDLE_VALUE both mean
// "none", since Win32 functions disagree on which of the two reports a failure.
template <auto Close>
struct KernelHandleTraits {
    using Value = HANDLE;
    static constexpr HANDLE none = nullptr;
    static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { Close(handle); }
};

// Owns one kernel handle and closes it once.
using UniqueHandle = UniqueResource<KernelHandleTraits<CloseHandle>>;

// Owns one window of this thread and destroys it once, unless the system destroyed it first and its
// owner let it go (release) when told so.
using UniqueWindow = UniqueResource<ClosedWith<HWND, DestroyWindow>>;

// Owns one search of FindFirstFile(Ex)W and ends it once, with FindClose (never CloseHandle).
using UniqueFind = UniqueResource<KernelHandleTraits<FindClose>>;

// Owns one open registry key and closes it once. The predefined roots (HKEY_CURRENT_USER) are never
// held.
using UniqueRegistryKey = UniqueResource<ClosedWith<HKEY, RegCloseKey>>;

// Owns one menu and destroys it once. A menu given to a window as its menu bar is the window's to
// destroy: release it then.
using UniqueMenu = UniqueResource<ClosedWith<HMENU, DestroyMenu>>;

// Owns one icon this process made (CreateIconIndirect) and destroys it once. A shared icon (LoadImage
// with LR_SHARED) belongs to the system and is never held.
using UniqueIcon = UniqueResource<ClosedWith<HICON, DestroyIcon>>;

// Owns one bitmap and deletes it once; held only while no device context has it selected.
using UniqueBitmap = UniqueResource<ClosedWith<HBITMAP, DeleteObject>>;

// COM entered on the calling thread, as a UniqueResource whose value says whether it was entered (and
// so is to be left once): a refused entry (another model already chosen on the thread) leaves nothing
// to give back. The token stays on the thread that took it, as COM's count is the thread's.
struct ComApartmentTraits {
    using Value = bool;
    static constexpr bool none = false;
    static bool valid(bool entered) { return entered; }
    static void close(bool) { CoUninitialize(); }
};

// Holds the calling thread's entry into COM and leaves it once.
using ComApartment = UniqueResource<ComApartmentTraits>;

// Enters COM on the calling thread with `model` (COINIT_*); an empty token where COM refuses.
[[nodiscard]] inline ComApartment enter_com_apartment(DWORD model) {
    return ComApartment(SUCCEEDED(CoInitializeEx(nullptr, model)));
}

// Memory the system allocated for the caller, given back through the allocator it came from: a pointer
// to an object freed by one call, so a std::unique_ptr with that call (FreeWith) rather than a
// UniqueResource. LocalAlloc's: FormatMessage's text, CommandLineToArgvW's list.
template <class T>
using LocalMemory = std::unique_ptr<T, FreeWith<LocalFree>>;

// GlobalAlloc's: WinHTTP's proxy texts.
template <class T>
using GlobalMemory = std::unique_ptr<T, FreeWith<GlobalFree>>;

// CoTaskMemAlloc's: a COM interface's out-parameter texts.
template <class T>
using CoTaskMemory = std::unique_ptr<T, FreeWith<CoTaskMemFree>>;

// A named mutex this thread owns, as a UniqueResource: given back (ReleaseMutex) and then closed. Only
// the owning thread can give it back, so the owner is dropped there.
struct HeldMutexTraits {
    using Value = HANDLE;
    static constexpr HANDLE none = nullptr;
    static bool valid(HANDLE mutex) { return mutex != nullptr; }
    static void close(HANDLE mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
};

// Owns one mutex held by this thread; releases and closes it once.
using UniqueHeldMutex = UniqueResource<HeldMutexTraits>;

inline void unregister_window_class(ATOM atom) { UnregisterClassW(MAKEINTATOM(atom), GetModuleHandleW(nullptr)); }

// Owns one window class this program registered, by its atom, and unregisters it once. A class must
// outlive its windows: destroy them first.
using UniqueWindowClass = UniqueResource<ClosedWith<ATOM, unregister_window_class>>;

inline void release_screen_device_context(HDC context) { ReleaseDC(nullptr, context); }

// Owns the device context of the whole screen (GetDC(nullptr)) and gives it back once (ReleaseDC).
using UniqueScreenDeviceContext = UniqueResource<ClosedWith<HDC, release_screen_device_context>>;

// Owns a process's attribute list once InitializeProcThreadAttributeList has set it up, and deletes it
// once. The memory under it stays the caller's, which must outlive the owner.
using UniqueProcThreadAttributeList = UniqueResource<ClosedWith<LPPROC_THREAD_ATTRIBUTE_LIST, DeleteProcThreadAttributeList>>;

}  // namespace wrenholm
