// RAII owners for GLib and GObject resources. Every GObject the backend keeps
// is held by a gobject_ptr; every signal handler it connects is held by a
// signal_connection, which disconnects it when the owner goes away.
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <functional>
#include <utility>

namespace quenfold::shell::glib {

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

// Owns one GLib value of a type freed by a single function: `Free` runs once,
// when the owner goes away or is reset. The generic owner behind every
// non-GObject handle of the Linux code (lists, variants, loops, key files...).
template <class T, auto Free>
class glib_handle {
 public:
  glib_handle() noexcept = default;
  explicit glib_handle(T* value) noexcept : m_value(value) {}
  glib_handle(const glib_handle&) = delete;
  glib_handle& operator=(const glib_handle&) = delete;
  glib_handle(glib_handle&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
  glib_handle& operator=(glib_handle&& other) noexcept {
    reset(std::exchange(other.m_value, nullptr));
    return *this;
  }
  ~glib_handle() { reset(); }

  void reset(T* value = nullptr) noexcept {
    if (T* old = std::exchange(m_value, value); old != nullptr)
      Free(old);
  }
  [[nodiscard]] T* release() noexcept { return std::exchange(m_value, nullptr); }
  T* get() const noexcept { return m_value; }
  // The address a GLib call fills in; whatever was owned is freed first.
  T** out() noexcept {
    reset();
    return &m_value;
  }
  explicit operator bool() const noexcept { return m_value != nullptr; }

 private:
  T* m_value = nullptr;
};

using unique_bytes = glib_handle<GBytes, &g_bytes_unref>;
using unique_dir = glib_handle<GDir, &g_dir_close>;
using unique_key_file = glib_handle<GKeyFile, &g_key_file_unref>;
using unique_main_context = glib_handle<GMainContext, &g_main_context_unref>;
using unique_main_loop = glib_handle<GMainLoop, &g_main_loop_unref>;
using unique_strv = glib_handle<gchar*, &g_strfreev>;
using unique_variant = glib_handle<GVariant, &g_variant_unref>;
using unique_variant_iter = glib_handle<GVariantIter, &g_variant_iter_free>;

// A source attached to a main context: going away (or a reset) detaches it.
inline void detach_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using attached_source = glib_handle<GSource, &detach_source>;

// Runs `task` once on the thread that runs `context` (the default context
// when null), at default priority; the task is owned until it has run or the
// source is dropped. Nothing it throws crosses into GLib.
inline void post_to_main(GMainContext* context, std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {  // NOLINT(bugprone-empty-catch): a task's failure ends with the task
        }
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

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

}  // namespace quenfold::shell::glib
