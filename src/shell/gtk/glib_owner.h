// RAII owners for GLib and GObject resources. Every GObject the backend keeps
// is held by a gobject_ptr; every signal handler it connects is held by a
// signal_connection, which disconnects it when the owner goes away.
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <utility>

namespace quenfold::shell::gtk {

// A counted reference to a GObject (or a type whose ref/unref are GObject's).
// `adopt` takes over a reference the caller already owns (a "new" or
// "transfer full" result); `retain` adds a reference of its own (a "transfer
// none" result).
template <class T>
class gobject_ptr {
 public:
  gobject_ptr() noexcept = default;
  static gobject_ptr adopt(T* object) noexcept { return gobject_ptr(object); }
  static gobject_ptr retain(T* object) noexcept {
    if (object != nullptr)
      g_object_ref(object);
    return gobject_ptr(object);
  }

  gobject_ptr(const gobject_ptr& other) noexcept : gobject_ptr(retain(other.m_object)) {}
  gobject_ptr(gobject_ptr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  gobject_ptr& operator=(gobject_ptr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~gobject_ptr() { reset(); }

  void reset() noexcept {
    if (T* old = std::exchange(m_object, nullptr); old != nullptr)
      g_object_unref(old);
  }
  T* get() const noexcept { return m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }

 private:
  explicit gobject_ptr(T* object) noexcept : m_object(object) {}
  T* m_object = nullptr;
};

// Owns memory that GLib hands out for g_free (strings, string vectors use
// g_strfreev_owner below).
class gchar_owner {
 public:
  gchar_owner() noexcept = default;
  explicit gchar_owner(gchar* text) noexcept : m_text(text) {}
  gchar_owner(const gchar_owner&) = delete;
  gchar_owner& operator=(const gchar_owner&) = delete;
  gchar_owner(gchar_owner&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
  gchar_owner& operator=(gchar_owner&& other) noexcept {
    std::swap(m_text, other.m_text);
    return *this;
  }
  ~gchar_owner() { g_free(m_text); }
  const gchar* get() const noexcept { return m_text; }
  explicit operator bool() const noexcept { return m_text != nullptr; }

 private:
  gchar* m_text = nullptr;
};

// Owns a GError; `out()` is the address GLib calls fill in.
class error_owner {
 public:
  error_owner() noexcept = default;
  error_owner(const error_owner&) = delete;
  error_owner& operator=(const error_owner&) = delete;
  ~error_owner() {
    if (m_error != nullptr)
      g_error_free(m_error);
  }
  GError** out() noexcept { return &m_error; }
  GError* get() const noexcept { return m_error; }
  explicit operator bool() const noexcept { return m_error != nullptr; }
  const char* message() const noexcept { return m_error != nullptr ? m_error->message : ""; }

 private:
  GError* m_error = nullptr;
};

// One connected signal handler; disconnects it on destruction unless the
// instance is already gone (tracked with a weak pointer).
class signal_connection {
 public:
  signal_connection() noexcept = default;
  signal_connection(gpointer instance, gulong id) noexcept : m_instance(instance), m_id(id) {
    if (m_instance != nullptr)
      g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
  }
  signal_connection(const signal_connection&) = delete;
  signal_connection& operator=(const signal_connection&) = delete;
  signal_connection(signal_connection&& other) = delete;
  signal_connection& operator=(signal_connection&&) = delete;
  ~signal_connection() { disconnect(); }

  void disconnect() noexcept {
    if (m_instance != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(m_instance), &m_instance);
      if (m_id != 0)
        g_signal_handler_disconnect(m_instance, m_id);
    }
    m_instance = nullptr;
    m_id = 0;
  }

 private:
  gpointer m_instance = nullptr;
  gulong m_id = 0;
};

}  // namespace quenfold::shell::gtk
