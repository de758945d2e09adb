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

// A search of FindFirstFile(Ex)W as a UniqueResource, ended with FindClose (never CloseHandle).
struct FindTraits {
    using Value = HANDLE;
    static constexpr HANDLE none = nullptr;
    static bool valid(HANDLE search) { return search != nullptr && search != INVALID_HANDLE_VALUE; }
    static void close(HANDLE search) { FindClose(search); }
};

// Owns one file search and ends it once.
using UniqueFind = UniqueResource<FindTraits>;

// An open registry key as a UniqueResource. The predefined roots (HKEY_CURRENT_USER) are never held.
struct RegistryKeyTraits {
    using Value = HKEY;
    static constexpr HKEY none = nullptr;
    static bool valid(HKEY key) { return key != nullptr; }
    static void close(HKEY key) { RegCloseKey(key); }
};

// Owns one open registry key and closes it once.
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

// A menu as a UniqueResource. A menu given to a window as its menu bar is the window's to destroy:
// release it then.
struct MenuTraits {
    using Value = HMENU;
    static constexpr HMENU none = nullptr;
    static bool valid(HMENU menu) { return menu != nullptr; }
    static void close(HMENU menu) { DestroyMenu(menu); }
};

// Owns one menu and destroys it once.
using UniqueMenu = UniqueResource<MenuTraits>;

// An icon this process made (CreateIconIndirect) as a UniqueResource. A shared icon (LoadImage with
// LR_SHARED) belongs to the system and is never held.
struct IconTraits {
    using Value = HICON;
    static constexpr HICON none = nullptr;
    static bool valid(HICON icon) { return icon != nullptr; }
    static void close(HICON icon) { DestroyIcon(icon); }
};

// Owns one icon and destroys it once.
using UniqueIcon = UniqueResource<IconTraits>;

// A GDI object (a bitmap, a brush, a font) as a UniqueResource; held only while no device context has
// it selected.
template <class Object>
struct GdiObjectTraits {
    using Value = Object;
    static constexpr Object none = nullptr;
    static bool valid(Object object) { return object != nullptr; }
    static void close(Object object) { DeleteObject(object); }
};

// Owns one bitmap and deletes it once.
using UniqueBitmap = UniqueResource<GdiObjectTraits<HBITMAP>>;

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

// A window class this program registered, by its atom, as a UniqueResource. A class must outlive its
// windows: destroy them first.
struct WindowClassTraits {
    using Value = ATOM;
    static constexpr ATOM none = 0;
    static bool valid(ATOM atom) { return atom != 0; }
    static void close(ATOM atom) { UnregisterClassW(MAKEINTATOM(atom), GetModuleHandleW(nullptr)); }
};

// Owns one registered window class and unregisters it once.
using UniqueWindowClass = UniqueResource<WindowClassTraits>;

// The device context of the whole screen (GetDC(nullptr)) as a UniqueResource, given back with
// ReleaseDC.
struct ScreenDeviceContextTraits {
    using Value = HDC;
    static constexpr HDC none = nullptr;
    static bool valid(HDC context) { return context != nullptr; }
    static void close(HDC context) { ReleaseDC(nullptr, context); }
};

// Owns the screen's device context and gives it back once.
using UniqueScreenDeviceContext = UniqueResource<ScreenDeviceContextTraits>;

// A process's attribute list once InitializeProcThreadAttributeList has set it up, as a UniqueResource:
// deleted once (DeleteProcThreadAttributeList). The memory under it stays the caller's, which must
// outlive the owner.
struct ProcThreadAttributeListTraits {
    using Value = LPPROC_THREAD_ATTRIBUTE_LIST;
    static constexpr LPPROC_THREAD_ATTRIBUTE_LIST none = nullptr;
    static bool valid(LPPROC_THREAD_ATTRIBUTE_LIST list) { return list != nullptr; }
    static void close(LPPROC_THREAD_ATTRIBUTE_LIST list) { DeleteProcThreadAttributeList(list); }
};

// Owns one set-up attribute list and deletes it once.
using UniqueProcThreadAttributeList = UniqueResource<ProcThreadAttributeListTraits>;

}  // namespace wrenholm
