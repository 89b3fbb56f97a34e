// Owners for Win32 handles and COM pointers: every OS object the Windows
// code creates is held by one of these and released exactly once.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <utility>

namespace quenfold::shell::win32 {

// Move-only owner of a value of type T that `Release` frees; `invalid()` is
// the empty value (some Win32 APIs use INVALID_HANDLE_VALUE, most use null).
template <class T, class Release, T (*Invalid)() = nullptr>
class owned {
 public:
  owned() noexcept = default;
  explicit owned(T value) noexcept : m_value(value) {}
  owned(const owned&) = delete;
  owned& operator=(const owned&) = delete;
  owned(owned&& other) noexcept : m_value(other.release()) {}
  owned& operator=(owned&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  ~owned() { reset(); }

  static T invalid() noexcept {
    if constexpr (Invalid != nullptr) {
      return Invalid();
    } else {
      return T{};
    }
  }
  T get() const noexcept { return m_value; }
  explicit operator bool() const noexcept { return m_value != invalid(); }
  T release() noexcept { return std::exchange(m_value, invalid()); }
  void reset(T value = invalid()) noexcept {
    const T old = std::exchange(m_value, value);
    if (old != invalid())
      Release{}(old);
  }

 private:
  T m_value = invalid();
};

struct close_handle {
  void operator()(HANDLE h) const noexcept { CloseHandle(h); }
};
struct close_key {
  void operator()(HKEY k) const noexcept { RegCloseKey(k); }
};
struct destroy_window {
  void operator()(HWND w) const noexcept { DestroyWindow(w); }
};
struct destroy_icon {
  void operator()(HICON i) const noexcept { DestroyIcon(i); }
};
struct delete_bitmap {
  void operator()(HBITMAP b) const noexcept { DeleteObject(b); }
};
struct release_dc {
  void operator()(HDC dc) const noexcept { ReleaseDC(nullptr, dc); }
};
struct free_library {
  void operator()(HMODULE m) const noexcept { FreeLibrary(m); }
};
struct free_co_task {
  void operator()(void* p) const noexcept { CoTaskMemFree(p); }
};
struct free_id_list {
  void operator()(PIDLIST_ABSOLUTE p) const noexcept { ILFree(p); }
};
struct kill_thread_timer {
  void operator()(UINT_PTR id) const noexcept { KillTimer(nullptr, id); }
};

using unique_handle = owned<HANDLE, close_handle>;
using unique_key = owned<HKEY, close_key>;
// A timer of the calling thread (SetTimer without a window).
using unique_thread_timer = owned<UINT_PTR, kill_thread_timer>;
using unique_window = owned<HWND, destroy_window>;
using unique_icon = owned<HICON, destroy_icon>;
using unique_bitmap = owned<HBITMAP, delete_bitmap>;
using unique_screen_dc = owned<HDC, release_dc>;
using unique_library = owned<HMODULE, free_library>;
using unique_id_list = owned<PIDLIST_ABSOLUTE, free_id_list>;
// Memory the system allocated with CoTaskMemAlloc (known-folder paths, ...).
template <class T>
using unique_co_task = owned<T*, free_co_task>;

// A COM interface pointer: one reference, released once when the owner goes.
template <class I>
class com_ptr {
 public:
  com_ptr() noexcept = default;
  // Takes over the reference `p` carries (a new object or an out-parameter).
  static com_ptr adopt(I* p) noexcept {
    com_ptr r;
    r.m_ptr = p;
    return r;
  }
  // Adds a reference of its own to `p` (a borrowed callback argument).
  static com_ptr share(I* p) noexcept {
    if (p != nullptr)
      p->AddRef();
    return adopt(p);
  }
  com_ptr(const com_ptr& other) noexcept : m_ptr(other.m_ptr) {
    if (m_ptr != nullptr)
      m_ptr->AddRef();
  }
  com_ptr& operator=(const com_ptr& other) noexcept {
    if (this != &other)
      *this = share(other.m_ptr);
    return *this;
  }
  com_ptr(com_ptr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  com_ptr& operator=(com_ptr&& other) noexcept {
    if (this != &other) {
      reset();
      m_ptr = std::exchange(other.m_ptr, nullptr);
    }
    return *this;
  }
  ~com_ptr() { reset(); }

  I* get() const noexcept { return m_ptr; }
  I* operator->() const noexcept { return m_ptr; }
  explicit operator bool() const noexcept { return m_ptr != nullptr; }
  // For out-parameters: releases the current pointer first.
  I** put() noexcept {
    reset();
    return &m_ptr;
  }
  void reset() noexcept {
    if (m_ptr != nullptr)
      std::exchange(m_ptr, nullptr)->Release();
  }
  // The same object as interface J, or empty when it does not implement J.
  template <class J>
  com_ptr<J> query() const noexcept {
    com_ptr<J> r;
    if (m_ptr != nullptr)
      m_ptr->QueryInterface(__uuidof(J), reinterpret_cast<void**>(r.put()));
    return r;
  }

 private:
  I* m_ptr = nullptr;
};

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
