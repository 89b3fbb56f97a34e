#include "shell/core/app.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "shell/core/bridge_call.h"
#include "shell/core/bridge_limits.h"
#include "shell/core/z85.h"
#include "shell/os/random.h"

namespace quenfold::shell {

// The page-side bridge script (bridge.js), embedded at build time.
std::string_view bridge_script_source();

namespace {

constexpr std::size_t kWorkerThreads = 2;

// The call in `body`: in full from a caller some command admits, else only
// its key and name, since whatever it asks is refused.
tl::expected<bridge_call, bridge_call_fault> read_call(std::string_view body, std::string_view key,
                                                       bool admitted) {
  if (admitted)
    return parse_bridge_call(body, key);
  auto name = read_bridge_call_name(body, key);
  if (!name)
    return tl::unexpected(name.error());
  bridge_call call;
  call.name = std::move(*name);
  return call;
}

std::string json_string_literal(std::string_view text) {
  return nlohmann::json(text).dump();
}

// Replaces the one occurrence of `token` in `text` (the embedded script has
// each token once).
void replace_token(std::string& text, std::string_view token, std::string_view value) {
  if (const std::size_t at = text.find(token); at != std::string::npos)
    text.replace(at, token.size(), value);
}

}  // namespace

// Per-window receiver of backend callbacks.
class window_sink_impl final : public window_sink {
 public:
  window_sink_impl(app& owner, window& w) : alive(w), m_app(owner), m_window(w) {}
  void on_bridge_request(bridge_request request, bridge_reply reply) override {
    m_app.handle_bridge_request(m_window, std::move(request), std::move(reply));
  }
  http_response on_local_request(std::string_view path) override {
    return serve_local_asset(m_app.config(), path, m_window.created_with().origin());
  }
  void on_destroyed() override { m_app.on_window_destroyed(m_window); }

  // Replies to the window's calls are delivered only while this reads non-null.
  weak_anchor<window> alive;

 private:
  app& m_app;
  window& m_window;
};

class app::loop final : public loop_sink {
 public:
  explicit loop(app& owner) : m_app(owner) {}
  void on_ready() override {
    // The configuration declares no windows, so only the setup hook runs.
    if (auto done = m_app.m_setup(m_app); !done) {
      m_app.m_setup_error = std::move(done.error());
      m_app.m_backend->quit(1);
    }
  }

 private:
  app& m_app;
};

// --- window ---------------------------------------------------------------

window::window(std::string label, web::url created_with)
    : m_label(std::move(label)), m_created_with(std::move(created_with)) {}

window::~window() = default;

result<void> window::navigate(const web::url& address) {
  if (!open())
    return fail("window is closed");
  return m_native->navigate(address.href());
}
result<void> window::unminimize() {
  if (!open())
    return fail("window is closed");
  return m_native->unminimize();
}
result<void> window::show() {
  if (!open())
    return fail("window is closed");
  return m_native->show();
}
result<void> window::set_focus() {
  if (!open())
    return fail("window is closed");
  return m_native->set_focus();
}
result<void> window::close() {
  if (!open())
    return fail("window is closed");
  return m_native->close();
}

// --- app ------------------------------------------------------------------

app::app(std::string key, app_config config, std::unique_ptr<backend> be)
    : m_key(std::move(key)),
      m_config(std::move(config)),
      m_backend(std::move(be)),
      m_workers(std::make_unique<worker_pool>(kWorkerThreads)) {}

app::~app() {
  m_weak.invalidate();
  // Commands still running may post replies; let them finish first.
  m_workers.reset();
  m_windows.clear();
  m_facilities.clear();
}

std::string app::bridge_script() const {
  // The key goes in as a string literal; the transport is the backend's
  // function expression.
  std::string s(bridge_script_source());
  replace_token(s, "@BRIDGE_KEY@", json_string_literal(m_key));
  replace_token(s, "@BRIDGE_TRANSPORT@", m_backend->bridge_transport_script());
  return s;
}

result<window*> app::create_window(window_options options) {
  if (options.label.empty())
    return fail("a window needs a label");
  if (m_windows.contains(options.label)) {
    return fail("a window with the label `" + options.label + "` already exists");
  }
  native_window_params params;
  params.label = options.label;
  params.title = options.title;
  params.url = options.url.href();
  params.inner = options.inner;
  params.limits = options.limits;
  params.center = options.center;
  params.native_drag_drop = options.native_drag_drop;
  params.icon = m_config.window_icon ? &*m_config.window_icon : nullptr;
  params.top_level_scripts.push_back(bridge_script());
  for (const auto& [name, f] : m_facilities) {
    for (auto& script : f->page_scripts())
      params.top_level_scripts.push_back(std::move(script));
  }
  for (auto& script : options.scripts)
    params.top_level_scripts.push_back(std::move(script));

  auto w = std::unique_ptr<window>(new window(options.label, std::move(options.url)));
  w->m_sink = std::make_unique<window_sink_impl>(*this, *w);
  auto native = m_backend->create_window(params, *w->m_sink);
  if (!native)
    return tl::unexpected(std::move(native.error()));
  w->m_native = std::move(*native);
  window* raw = w.get();
  m_windows.emplace(raw->label(), std::move(w));
  return raw;
}

window* app::find_window(std::string_view label) noexcept {
  const auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second.get();
}

void app::on_window_destroyed(window& w) {
  // Nothing reaches the native window from here on; it is freed below, after
  // the backend's callback returned.
  w.m_closed = true;
  w.m_sink->alive.invalidate();
  // The backend is inside a callback of this window: free it afterwards.
  std::string label = w.label();
  m_backend->post([self = m_weak.ref(), label] {
    app* a = self.get();
    if (a == nullptr)
      return;
    a->m_windows.erase(label);
    if (a->m_windows.empty()) {
      // The exit request that follows the last window is never vetoed.
      a->m_backend->quit(0);
    }
  });
}

std::uint64_t app::listen(std::string name, event_listener listener) {
  const std::uint64_t id = m_next_listener++;
  m_listeners.push_back({.id = id, .event = std::move(name), .call = std::move(listener)});
  return id;
}

void app::unlisten(std::uint64_t id) {
  std::erase_if(m_listeners, [id](const listener_entry& l) { return l.id == id; });
}

void app::emit(std::string_view name, std::string_view payload) {
  // A listener may add or remove listeners: call a snapshot.
  std::vector<event_listener> targets;
  for (const auto& l : m_listeners) {
    if (l.event == name)
      targets.push_back(l.call);
  }
  for (const auto& l : targets)
    l(payload);
}

void app::post(std::function<void()> task) {
  m_backend->post(std::move(task));
}

facility* app::find_facility(std::string_view name) noexcept {
  for (auto& [n, f] : m_facilities) {
    if (n == name)
      return f.get();
  }
  return nullptr;
}

result<int> app::run() {
  loop sink(*this);
  const int status = m_backend->run(sink);
  if (m_setup_error)
    return tl::unexpected(std::move(*m_setup_error));
  return status;
}

call_context app::call_context_for(const window& source, std::string_view origin) const {
  call_context context;
  context.window_label = source.label();
  context.webview_label = source.label();  // one web view per window, same label
  context.origin.local = origin == m_backend->local_origin();
  if (!context.origin.local) {
    if (auto parsed = web::parse(origin))
      context.origin.remote = std::move(parsed).value();
  }
  return context;
}

void app::handle_bridge_request(window& source, bridge_request request, bridge_reply reply) {
  // Replies go out on the main thread and only while the window lives.
  auto answer = [backend = m_backend.get(), reply = std::move(reply),
                 alive = source.m_sink->alive.ref()](bool ok, std::string payload) mutable {
    backend->post([reply = std::move(reply), alive, ok, payload = std::move(payload)] {
      if (alive)
        reply(ok, payload);
    });
  };
  // Everything that needs no body comes first: its size, and whether any
  // command admits the caller at all.
  if (request.body.size() > kMaxBridgeBody) {
    answer(false, kBridgeTooLarge);
    return;
  }
  call_context context = call_context_for(source, request.origin);
  const bool admitted =
      context.origin.local ||
      m_config.access.admits_any(context.window_label, context.webview_label, context.origin);
  if (request.body.size() <= kBridgeReadOnMainUpTo) {
    dispatch_bridge_call(std::move(context), read_call(request.body, m_key, admitted),
                         std::move(answer));
    return;
  }
  // A large body is read on a worker, so the window's loop goes on meanwhile.
  m_workers->submit([self = m_weak.ref(), alive = source.m_sink->alive.ref(),
                     backend = m_backend.get(), key = m_key, body = std::move(request.body),
                     admitted, context = std::move(context), answer = std::move(answer)]() mutable {
    auto call = read_call(body, key, admitted);
    body = std::string();
    backend->post([self, alive, context = std::move(context), call = std::move(call),
                   answer = std::move(answer)]() mutable {
      app* a = self.get();
      if (a != nullptr && alive)
        a->dispatch_bridge_call(std::move(context), std::move(call), std::move(answer));
    });
  });
}

void app::dispatch_bridge_call(call_context context,
                               tl::expected<bridge_call, bridge_call_fault> call,
                               bridge_reply answer) {
  if (!call && call.error() == bridge_call_fault::unanswered)
    return;
  if (!call) {
    answer(false, "invalid bridge call: `name` must be a string");
    return;
  }
  const std::string& name = call->name;

  const auto split = split_command_name(name);
  if (!split && context.origin.local) {
    // The program defines no commands of its own.
    answer(false, "Command " + name + " not found");
    return;
  }
  auto entries =
      m_config.access.check(name, context.window_label, context.webview_label, context.origin);
  if (!entries) {
    answer(false, "Command " + name + " not allowed by ACL");
    return;
  }
  context.entries = std::move(*entries);
  if (!split) {
    answer(false, "Command " + name + " not found");
    return;
  }
  facility* f = find_facility(split->group);
  if (f == nullptr) {
    answer(false, "plugin " + std::string(split->group) + " not found");
    return;
  }
  std::string cmd(split->command);
  const command* c = f->find_command(cmd);
  if (c == nullptr) {
    answer(false, "Command " + cmd + " not found");
    return;
  }
  if (call->bad_args) {
    answer(false, "invalid args `" + call->bad_args->arg + "` for command `" + cmd +
                      "`: " + call->bad_args->reason);
    return;
  }

  auto run = [c, cmd = std::move(cmd), args = std::move(call->args), context = std::move(context),
              answer = std::move(answer)]() mutable {
    const invocation inv{cmd, args, context};
    auto outcome = c->run(inv);
    if (outcome) {
      // A result never fails to serialise: bad UTF-8 becomes U+FFFD.
      answer(true, outcome->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      answer(false, std::move(outcome.error().message));
    }
  };
  if (c->blocking) {
    m_workers->submit(std::move(run));
  } else {
    run();
  }
}

// --- builder --------------------------------------------------------------

result<std::string> make_bridge_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto ok = os::fill_random(bytes); !ok)
    return tl::unexpected(std::move(ok.error()));
  auto key = z85_encode(bytes);
  return std::move(*key);
}

result<builder> builder::create() {
  auto key = make_bridge_key();
  if (!key)
    return tl::unexpected(std::move(key.error()));
  return builder(std::move(*key));
}

builder& builder::add_facility(std::string name, std::unique_ptr<facility> f) {
  for (auto& [n, existing] : m_facilities) {
    if (n == name) {
      existing = std::move(f);
      return *this;
    }
  }
  m_facilities.emplace_back(std::move(name), std::move(f));
  return *this;
}

builder& builder::setup(setup_hook hook) {
  m_setup = std::move(hook);
  return *this;
}

result<build_outcome> builder::build(app_config config, std::unique_ptr<backend> be) {
  if (!be)
    return fail("no window-shell backend");
  if (auto loop = be->create_loop(config); !loop) {
    return fail("failed to create the event loop: " + loop.error().message);
  }
  auto application = std::unique_ptr<app>(new app(m_key, std::move(config), std::move(be)));
  application->m_setup = std::move(m_setup);
  application->m_facilities = std::move(m_facilities);
  // The core's own services (windows, web views, events, assets) are ready
  // once the app exists; the added facilities follow in order.
  for (auto& [name, f] : application->m_facilities) {
    auto done = f->initialize(*application, application->m_config.settings_for(name));
    if (!done) {
      return fail("failed to initialize plugin `" + name + "`: " + done.error().message);
    }
    if (application->m_end_status) {
      return build_outcome{nullptr, application->m_end_status};
    }
  }
  if (auto ready = application->m_backend->prepare_to_run(); !ready)
    return tl::unexpected(std::move(ready.error()));
  return build_outcome{std::move(application), std::nullopt};
}

}  // namespace quenfold::shell
