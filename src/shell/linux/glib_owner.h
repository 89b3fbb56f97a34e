// The GLib and GObject kinds of the owners in shell/base/owner.h. Every
// GObject the Linux code keeps is held by a gobject_ptr; every signal handler
// it connects is held by a signal_connection, which disconnects it when the
// owner goes away.
#pragma once

#include <glib-object.h>

#include <functional>
#include <utility>

#include "shell/base/owner.h"

namespace quenfold::shell::glib {

// A counted reference to a GObject (or a type whose ref/unref are GObject's).
template <class T>
using gobject_ptr = ref_ptr<T, &g_object_ref, &g_object_unref>;

// Memory GLib hands out for g_free (strings).
using gchar_owner = unique_handle<gchar*, &g_free>;

// A GError; `put()` is the address GLib calls fill in.
using error_owner = unique_handle<GError*, &g_error_free>;
// The error's text, empty when there is none.
inline const char* message_of(const error_owner& e) noexcept {
  return e ? e.get()->message : "";
}

using unique_bytes = unique_handle<GBytes*, &g_bytes_unref>;
using unique_dir = unique_handle<GDir*, &g_dir_close>;
using unique_key_file = unique_handle<GKeyFile*, &g_key_file_unref>;
using unique_main_context = unique_handle<GMainContext*, &g_main_context_unref>;
using unique_main_loop = unique_handle<GMainLoop*, &g_main_loop_unref>;
using unique_strv = unique_handle<gchar**, &g_strfreev>;
using unique_variant = unique_handle<GVariant*, &g_variant_unref>;
using unique_variant_iter = unique_handle<GVariantIter*, &g_variant_iter_free>;

// A source attached to a main context: going away (or a reset) detaches it.
inline void detach_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using attached_source = unique_handle<GSource*, &detach_source>;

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
