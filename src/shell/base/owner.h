// The owners of everything the program must give back: OS handles, library
// values, counted references and registrations. Each is held by one of the
// three kinds below and given back exactly once. Platform-neutral; each
// platform names its own handles beside its code (shell/linux/glib_owner.h,
// shell/win32/owned.h).
#pragma once

#include <type_traits>
#include <utility>

namespace quenfold::shell {

// The value of a handle type that owns nothing: null.
template <class T>
constexpr T null_handle() noexcept {
  return T{};
}

// Move-only owner of one handle of type T (a pointer or an OS handle value),
// given back with `Free(value)`. `Invalid()` is the value that owns nothing:
// null unless the platform's handle uses another.
template <class T, auto Free, auto Invalid = &null_handle<T>>
class unique_handle {
 public:
  unique_handle() noexcept = default;
  explicit unique_handle(T value) noexcept : m_value(value) {}
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  unique_handle(unique_handle&& other) noexcept : m_value(other.release()) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  ~unique_handle() { reset(); }

  static T invalid() noexcept { return Invalid(); }
  T get() const noexcept { return m_value; }
  explicit operator bool() const noexcept { return m_value != Invalid(); }
  // Gives the handle up without freeing it.
  [[nodiscard]] T release() noexcept { return std::exchange(m_value, Invalid()); }
  void reset(T value = Invalid()) noexcept {
    const T old = std::exchange(m_value, value);
    if (old != Invalid())
      Free(old);
  }
  // The address an out-parameter fills in; whatever was owned is freed first.
  T* put() noexcept {
    reset();
    return &m_value;
  }

 private:
  T m_value = Invalid();
};

// A counted reference to a T: `Ref(p)` adds a reference, `Unref(p)` drops
// one. Copies add their own. `adopt` takes over a reference the caller
// already owns (a new object, an out-parameter, a "transfer full" result);
// `retain` adds one of its own (a borrowed value, a "transfer none" result).
template <class T, auto Ref, auto Unref>
class ref_ptr {
 public:
  ref_ptr() noexcept = default;
  [[nodiscard]] static ref_ptr adopt(T* p) noexcept {
    ref_ptr r;
    r.m_ptr = p;
    return r;
  }
  [[nodiscard]] static ref_ptr retain(T* p) noexcept {
    if (p != nullptr)
      Ref(p);
    return adopt(p);
  }
  ref_ptr(const ref_ptr& other) noexcept : m_ptr(other.m_ptr) {
    if (m_ptr != nullptr)
      Ref(m_ptr);
  }
  ref_ptr(ref_ptr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  ref_ptr& operator=(ref_ptr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~ref_ptr() { reset(); }

  T* get() const noexcept { return m_ptr; }
  T* operator->() const noexcept { return m_ptr; }
  T& operator*() const noexcept { return *m_ptr; }
  explicit operator bool() const noexcept { return m_ptr != nullptr; }
  void reset() noexcept {
    if (T* old = std::exchange(m_ptr, nullptr); old != nullptr)
      Unref(old);
  }
  // Gives the reference up without dropping it.
  [[nodiscard]] T* release() noexcept { return std::exchange(m_ptr, nullptr); }
  // The address an out-parameter fills in; the current reference is dropped
  // first.
  T** put() noexcept {
    reset();
    return &m_ptr;
  }

 private:
  T* m_ptr = nullptr;
};

// One registration with a source (an event handler added, a callback
// installed), known by the token the source handed out. The owner removes it
// once with `Remove`: a member function of the source (`source->*Remove(token)`,
// as a `remove_` method) or a function (`Remove(source, token)`). `Source` is
// how the owner reaches the source: a pointer, or an owner that keeps it
// alive.
template <class Source, class Token, auto Remove>
class unique_token {
 public:
  unique_token() noexcept = default;
  unique_token(Source source, Token token) noexcept : m_source(std::move(source)), m_token(token) {}
  unique_token(const unique_token&) = delete;
  unique_token& operator=(const unique_token&) = delete;
  unique_token(unique_token&& other) noexcept
      : m_source(std::exchange(other.m_source, Source{})), m_token(other.m_token) {}
  unique_token& operator=(unique_token&& other) noexcept {
    if (this != &other) {
      reset();
      m_source = std::exchange(other.m_source, Source{});
      m_token = other.m_token;
    }
    return *this;
  }
  ~unique_token() { reset(); }

  explicit operator bool() const noexcept { return static_cast<bool>(m_source); }
  const Token& token() const noexcept { return m_token; }
  void reset() noexcept {
    if (!m_source)
      return;
    Source source = std::exchange(m_source, Source{});
    if constexpr (std::is_member_function_pointer_v<decltype(Remove)>) {
      ((*source).*Remove)(m_token);
    } else {
      Remove(source, m_token);
    }
  }

 private:
  Source m_source{};
  Token m_token{};
};

}  // namespace quenfold::shell
