// The Win32 and COM kinds of the owners in shell/base/owner.h: every OS
// object the Windows code creates is held by one of these and released
// exactly once. The release functions are ours, so that their addresses are
// constants (the system's own are imported).
#pragma once

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include "shell/base/owner.h"

namespace quenfold::shell::win32 {

inline void close_handle(HANDLE h) noexcept {
  CloseHandle(h);
}
inline void close_key(HKEY k) noexcept {
  RegCloseKey(k);
}
inline void destroy_window(HWND w) noexcept {
  DestroyWindow(w);
}
inline void destroy_icon(HICON i) noexcept {
  DestroyIcon(i);
}
inline void delete_bitmap(HBITMAP b) noexcept {
  DeleteObject(b);
}
inline void release_screen_dc(HDC dc) noexcept {
  ReleaseDC(nullptr, dc);
}
inline void free_library(HMODULE m) noexcept {
  FreeLibrary(m);
}
inline void free_co_task(void* p) noexcept {
  CoTaskMemFree(p);
}
inline void free_local(void* p) noexcept {
  LocalFree(p);
}
inline void free_id_list(PIDLIST_ABSOLUTE p) noexcept {
  ILFree(p);
}
inline void kill_thread_timer(UINT_PTR id) noexcept {
  KillTimer(nullptr, id);
}

// A kernel object (mutex, process, thread, file...), closed with CloseHandle.
using unique_kernel_handle = unique_handle<HANDLE, &close_handle>;
using unique_key = unique_handle<HKEY, &close_key>;
// A timer of the calling thread (SetTimer without a window).
using unique_thread_timer = unique_handle<UINT_PTR, &kill_thread_timer>;
using unique_window = unique_handle<HWND, &destroy_window>;
using unique_icon = unique_handle<HICON, &destroy_icon>;
using unique_bitmap = unique_handle<HBITMAP, &delete_bitmap>;
using unique_screen_dc = unique_handle<HDC, &release_screen_dc>;
using unique_library = unique_handle<HMODULE, &free_library>;
using unique_id_list = unique_handle<PIDLIST_ABSOLUTE, &free_id_list>;
// Memory the system allocated with CoTaskMemAlloc (known-folder paths, ...).
template <class T>
using unique_co_task = unique_handle<T*, &free_co_task>;
// Memory the system allocated with LocalAlloc (FormatMessage's text, the
// command line's argument vector).
template <class T>
using unique_local = unique_handle<T*, &free_local>;

template <class I>
void com_add_ref(I* p) noexcept {
  p->AddRef();
}
template <class I>
void com_release(I* p) noexcept {
  p->Release();
}
// A COM interface pointer holding one reference: `adopt` takes over the
// reference a new object or an out-parameter carries, `retain` adds one to a
// borrowed callback argument.
template <class I>
using com_ptr = ref_ptr<I, &com_add_ref<I>, &com_release<I>>;

// COM initialised on the calling thread for the owner's lifetime (only when
// the call succeeded, so a failed or mismatched initialisation is not undone).
class com_apartment {
 public:
  explicit com_apartment(DWORD model) noexcept : m_result(CoInitializeEx(nullptr, model)) {}
  com_apartment(const com_apartment&) = delete;
  com_apartment& operator=(const com_apartment&) = delete;
  ~com_apartment() {
    if (SUCCEEDED(m_result))
      CoUninitialize();
  }
  HRESULT result() const noexcept { return m_result; }

 private:
  HRESULT m_result;
};

}  // namespace quenfold::shell::win32
