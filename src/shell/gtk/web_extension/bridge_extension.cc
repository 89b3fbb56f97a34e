// The web process half of the script bridge, and the reports of documents'
// gestures that downloads depend on and of their first text field's focus.
// The web context loads this library into every web process it starts. In
// each top-level document it leaves a native transport function for the
// bridge script; a call goes to the UI process as a user message carrying the
// document's origin as the engine serialises it, read in an isolated script
// world that page script cannot reach. No request leaves the page, so no
// content security policy of the page applies, and nothing on the way looks
// at a property of the page's.
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/web_extension/frame_permissions.h"
#include "shell/linux/glib_owner.h"

namespace proto = quenfold::shell::gtk::bridge_protocol;
namespace glib = quenfold::shell::glib;

namespace {

// Lives as long as the web process: the extension is never unloaded.
struct extension_state {
  WebKitWebExtension* extension = nullptr;
  glib::gobject_ptr<WebKitScriptWorld> origin_world;
};
extension_state& state() {
  static extension_state s;
  return s;
}

// What one transport function belongs to: the page, and the global object of
// the document it was made for (compared, never dereferenced), so a function
// kept past its document cannot speak for the next one.
struct transport_target {
  transport_target(guint64 page, WebKitFrame* main_frame, JSGlobalContextRef document)
      : page_id(page), frame(main_frame), global(document) {
    g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&frame));
  }
  ~transport_target() {
    if (frame != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&frame));
  }
  transport_target(const transport_target&) = delete;
  transport_target& operator=(const transport_target&) = delete;

  guint64 page_id = 0;
  WebKitFrame* frame = nullptr;  // cleared when the frame goes
  JSGlobalContextRef global = nullptr;
};

// The global object of the frame's current document in the page's world.
JSGlobalContextRef current_global(WebKitFrame* frame) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_frame_get_javascript_global_context(frame);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The serialised origin of the frame's document ("null" for an opaque one).
// Read in our own world: its `self` and its prototypes are not the page's.
bool document_origin(WebKitFrame* frame, std::string& origin) {
#ifdef QUENFOLD_LYING_EXTENSION_FOR_TESTING
  // A test build only (never installed): a web process that runs a page's
  // code and claims another origin, which the UI process must refuse.
  if (const char* claimed = g_getenv("QUENFOLD_CLAIMED_ORIGIN_FOR_TESTING")) {
    origin = claimed;
    return true;
  }
#endif
  auto context = glib::gobject_ptr<JSCContext>::adopt(
      webkit_frame_get_js_context_for_script_world(frame, state().origin_world.get()));
  if (!context)
    return false;
  auto value =
      glib::gobject_ptr<JSCValue>::adopt(jsc_context_evaluate(context.get(), "self.origin", -1));
  if (jsc_context_get_exception(context.get()) != nullptr) {
    jsc_context_clear_exception(context.get());
    return false;
  }
  if (!value || !jsc_value_is_string(value.get()))
    return false;
  const glib::gchar_owner text(jsc_value_to_string(value.get()));
  if (!text)
    return false;
  origin = text.get();
  return !origin.empty();
}

// The test build sends calls of any size, so the UI process's own limit is
// what stops them.
constexpr bool lies_about_size_for_testing() {
#ifdef QUENFOLD_LYING_EXTENSION_FOR_TESTING
  return true;
#else
  return false;
#endif
}

// One call waiting for the UI process's reply.
struct pending_call {
  glib::gobject_ptr<JSCValue> resolve;
  glib::gobject_ptr<JSCValue> reject;
};

void settle(const glib::gobject_ptr<JSCValue>& function, JSCValue* argument) {
  auto done = glib::gobject_ptr<JSCValue>::adopt(
      jsc_value_function_call(function.get(), JSC_TYPE_VALUE, argument, G_TYPE_NONE));
  JSCContext* context = jsc_value_get_context(function.get());
  if (jsc_context_get_exception(context) != nullptr)
    jsc_context_clear_exception(context);
}

void reject_with(const pending_call& call, const char* message) {
  auto text = glib::gobject_ptr<JSCValue>::adopt(
      jsc_value_new_string(jsc_value_get_context(call.reject.get()), message));
  settle(call.reject, text.get());
}

void finish_call(GObject* source, GAsyncResult* result, const std::unique_ptr<pending_call>& call) {
  glib::error_owner error;
  auto reply = glib::gobject_ptr<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.put()));
  if (!reply) {
    reject_with(*call, error ? glib::message_of(error) : "no answer");
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply.get());
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    reject_with(*call, "malformed answer");
    return;
  }
  const char* payload = g_variant_get_string(parameters, nullptr);
  const std::string name = webkit_user_message_get_name(reply.get());
  if (name != proto::kReplyOk) {
    reject_with(*call, payload);
    return;
  }
  JSCContext* context = jsc_value_get_context(call->resolve.get());
  auto value = glib::gobject_ptr<JSCValue>::adopt(jsc_value_new_from_json(context, payload));
  if (jsc_context_get_exception(context) != nullptr || !value) {
    jsc_context_clear_exception(context);
    reject_with(*call, "malformed answer");
    return;
  }
  settle(call->resolve, value.get());
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<pending_call> call(static_cast<pending_call*>(data));
  try {
    finish_call(source, result, call);
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
  }
}

// Everything the promise executor needs: the outcome of the checks made
// before the promise existed, and what to send.
struct call_request {
  WebKitWebPage* page = nullptr;  // null: refuse with `refusal`
  const char* refusal = nullptr;
  std::string origin;
  std::string body;
};

void executor(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto& request = *static_cast<call_request*>(data);
  auto call = std::make_unique<pending_call>();
  call->resolve = glib::gobject_ptr<JSCValue>::retain(resolve);
  call->reject = glib::gobject_ptr<JSCValue>::retain(reject);
  if (request.page == nullptr) {
    reject_with(*call, request.refusal);
    return;
  }
  GVariant* parameters = g_variant_new("(ss)", request.origin.c_str(), request.body.c_str());
  // The message is floating; sending takes it.
  webkit_web_page_send_message_to_view(request.page,
                                       webkit_user_message_new(proto::kCallMessage, parameters),
                                       nullptr, &on_reply, call.release());
}

// The native transport: transport(body) -> Promise.
JSCValue* call_transport(JSCValue* body, const transport_target& target) {
  JSCContext* context = jsc_context_get_current();
  call_request request;
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, target.page_id);
  WebKitFrame* frame = page != nullptr ? target.frame : nullptr;
  if (frame == nullptr || current_global(frame) != target.global) {
    request.refusal = "the document is gone";
  } else if (!jsc_value_is_string(body)) {
    request.refusal = "a bridge call carries a string";
  } else {
    const glib::gchar_owner text(jsc_value_to_string(body));
    const std::size_t size = text ? std::char_traits<char>::length(text.get()) : 0;
    if (!text || !g_utf8_validate(text.get(), static_cast<gssize>(size), nullptr)) {
      request.refusal = "a bridge call must be valid text";
    } else if (size > proto::kMaxBody && !lies_about_size_for_testing()) {
      request.refusal = "the bridge call is too large";
    } else if (!document_origin(frame, request.origin)) {
      request.refusal = "the document has no origin";
    } else {
      request.body.assign(text.get(), size);
      request.page = page;
    }
  }
  return jsc_value_new_promise(context, &executor, &request);
}

JSCValue* on_call(JSCValue* body, gpointer data) {
  try {
    return call_transport(body, *static_cast<const transport_target*>(data));
  } catch (...) {  // nothing unwinds into the engine
    return jsc_value_new_undefined(jsc_context_get_current());
  }
}

void define_transport(WebKitWebPage* page, WebKitFrame* frame) {
  if (!webkit_frame_is_main_frame(frame))
    return;
  auto context = glib::gobject_ptr<JSCContext>::adopt(webkit_frame_get_js_context(frame));
  if (!context)
    return;
  auto* target = new transport_target(webkit_web_page_get_id(page), frame, current_global(frame));
  auto function = glib::gobject_ptr<JSCValue>::adopt(jsc_value_new_function(
      context.get(), nullptr, G_CALLBACK(&on_call), target,
      [](gpointer data) { delete static_cast<transport_target*>(data); }, JSC_TYPE_VALUE, 1,
      JSC_TYPE_VALUE));
  auto global = glib::gobject_ptr<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
  jsc_value_object_define_property_data(global.get(), proto::kTransportProperty,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, function.get());
}

// What a document's reports belong to.
struct report_source {
  guint64 page_id = 0;
  bool main_frame = true;
};

// Sends one message, no reply asked for, to the page's view.
void report_to_view(const report_source& source, const char* name, GVariant* parameters) {
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, source.page_id);
  if (page == nullptr)
    return;
  // Floating; sending takes it.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                       nullptr, nullptr);
}

void on_gesture(gpointer data) {
  try {
    const auto& source = *static_cast<const report_source*>(data);
    report_to_view(source, proto::kGestureMessage, g_variant_new_boolean(source.main_frame));
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into the engine
  }
}

void on_editing(gpointer data) {
  try {
    report_to_view(*static_cast<const report_source*>(data), proto::kEditingMessage, nullptr);
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into the engine
  }
}

// A JS function in `context` that calls `callback` with a source of its own.
glib::gobject_ptr<JSCValue> reporter(JSCContext* context, GCallback callback,
                                     const report_source& source) {
  return glib::gobject_ptr<JSCValue>::adopt(jsc_value_new_function(
      context, nullptr, callback, new report_source(source),
      [](gpointer data) { delete static_cast<report_source*>(data); }, G_TYPE_NONE, 0));
}

// Every document, of every frame, reports the trusted pointer and key events
// it receives: the window decides by them which document a download may
// come from. It also reports, once, the first time one of its text fields
// gets the focus. The listeners live in our own world, first on the window,
// where page script can neither remove nor pre-empt them.
void watch_input(WebKitWebPage* page, WebKitFrame* frame) {
  auto context = glib::gobject_ptr<JSCContext>::adopt(
      webkit_frame_get_js_context_for_script_world(frame, state().origin_world.get()));
  if (!context)
    return;
  const report_source source{webkit_web_page_get_id(page),
                             webkit_frame_is_main_frame(frame) != FALSE};
  auto gesture = reporter(context.get(), G_CALLBACK(&on_gesture), source);
  auto editing = reporter(context.get(), G_CALLBACK(&on_editing), source);
  auto install = glib::gobject_ptr<JSCValue>::adopt(jsc_context_evaluate(
      context.get(),
      "(function (gesture, editing) {"
      "  var seen = function (e) { if (e.isTrusted) gesture(); };"
      "  addEventListener('pointerdown', seen, true);"
      "  addEventListener('keydown', seen, true);"
      "  var focused = function (e) {"
      "    var t = e.target;"
      "    if (!t || !(t.isContentEditable || t.tagName === 'TEXTAREA' || t.tagName === 'INPUT'))"
      "      return;"
      "    removeEventListener('focusin', focused, true);"
      "    editing();"
      "  };"
      "  addEventListener('focusin', focused, true);"
      "})",
      -1));
  if (install && jsc_value_is_function(install.get())) {
    auto done = glib::gobject_ptr<JSCValue>::adopt(jsc_value_function_call(
        install.get(), JSC_TYPE_VALUE, gesture.get(), JSC_TYPE_VALUE, editing.get(), G_TYPE_NONE));
  }
  if (jsc_context_get_exception(context.get()) != nullptr)
    jsc_context_clear_exception(context.get());
}

void on_window_object_cleared(WebKitScriptWorld* /*world*/, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer /*data*/) {
  try {
    watch_input(page, frame);
    define_transport(page, frame);
    quenfold::shell::gtk::deny_notification_requests_in_frame(frame);
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into the engine
  }
}

}  // namespace

// The entry point the engine looks up in each extension library.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension);

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  state().extension = extension;
  state().origin_world = glib::gobject_ptr<WebKitScriptWorld>::adopt(
      webkit_script_world_new_with_name("quenfold-origin"));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
