// COM objects of our own: reference counting and QueryInterface for a list
// of interfaces, and completion or event handlers that forward Invoke to a
// function. Every object is created with one reference, owned by a com_ptr.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

#include "shell/win32/owned.h"

namespace quenfold::shell::win32 {

// COM interfaces have no virtual destructor by design: objects are deleted
// only by their own Release, through the virtual destructor declared here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Implements IUnknown for `Interfaces` (the first one also answers IUnknown).
template <class First, class... Rest>
class com_object : public First, public Rest... {
 public:
  com_object() = default;
  com_object(const com_object&) = delete;
  com_object& operator=(const com_object&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr)
      return E_POINTER;
    *out = nullptr;
    if (iid == __uuidof(IUnknown))
      *out = static_cast<First*>(this);
    else
      find<First, Rest...>(iid, out);
    if (*out == nullptr)
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 protected:
  virtual ~com_object() = default;

 private:
  template <class I, class... More>
  void find(REFIID iid, void** out) {
    if (iid == __uuidof(I)) {
      *out = static_cast<I*>(this);
      return;
    }
    if constexpr (sizeof...(More) > 0)
      find<More...>(iid, out);
  }

  std::atomic<ULONG> m_refs{1};
};

#pragma GCC diagnostic pop

// A new object of type T, owned as interface I.
template <class I, class T, class... Args>
com_ptr<I> make_com(Args&&... args) {
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  return com_ptr<I>::adopt(object);
}

// A handler interface (one Invoke method) that calls a function. Nothing
// thrown in the function leaves Invoke: the engine calls it from its own code.
template <class Handler, class Method = decltype(&Handler::Invoke)>
class callback;
template <class Handler, class H, class... Args>
class callback<Handler, HRESULT (H::*)(Args...)> final : public com_object<Handler> {
 public:
  using function = std::function<HRESULT(Args...)>;
  explicit callback(function f) : m_function(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
    try {
      return m_function ? m_function(args...) : S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  function m_function;
};

template <class Handler, class F>
com_ptr<Handler> make_callback(F f) {
  return make_com<Handler, callback<Handler>>(std::move(f));
}

// A copy of `text` for an out-parameter the caller frees with CoTaskMemFree.
inline HRESULT co_task_copy(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr)
    return E_POINTER;
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (p == nullptr)
    return E_OUTOFMEMORY;
  text.copy(p, text.size());
  p[text.size()] = L'\0';
  *out = p;
  return S_OK;
}

}  // namespace quenfold::shell::win32
