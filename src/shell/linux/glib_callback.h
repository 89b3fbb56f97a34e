// Calls from GLib into our objects: a signal or source callback that runs a
// member function of the object given as user data, and sources on the
// default main context. Nothing thrown unwinds through GLib.
#pragma once

#include <glib.h>

#include <type_traits>

namespace quenfold::shell::glib {

// Runs `f` and swallows any exception: nothing may unwind through a GLib
// callback.
template <class F>
void guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a callback's failure ends with it
  }
}

template <auto Method>
struct method_thunk;

template <class C, class R, class... Args, R (C::*Method)(Args...)>
struct method_thunk<Method> {
  static R call(Args... args, gpointer self) noexcept {
    if constexpr (std::is_void_v<R>) {
      guarded([&] { (static_cast<C*>(self)->*Method)(args...); });
    } else {
      R result{};
      guarded([&] { result = (static_cast<C*>(self)->*Method)(args...); });
      return result;
    }
  }
};

// The C callback of a signal or source whose user data is a `C*`: the
// signal's own arguments go to `Method`, a member function of C. A callback
// that throws returns zero (FALSE: not handled; G_SOURCE_REMOVE).
template <auto Method>
inline constexpr auto thunk = &method_thunk<Method>::call;

// A timer on the default main context calling `callback(data)` once.
inline GSource* attach_timeout(guint millis, GSourceFunc callback, gpointer data) {
  GSource* source = g_timeout_source_new(millis);
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, nullptr);
  return source;
}

// The same as soon as the main context is idle at high priority (ahead of
// redraws and the engine's own dispatch).
inline GSource* attach_high_idle(GSourceFunc callback, gpointer data) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, nullptr);
  return source;
}

}  // namespace quenfold::shell::glib
