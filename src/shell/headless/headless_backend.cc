/*
 * Keeps windows as plain records: operations on a window change its record in the shared journal,
 * and most also append an event line. create_window() adds the record and stores the sink pointer
 * under the same label, by which later calls find both. run() calls on_ready(), then runs posted
 * tasks one at a time on its own thread until quit() has set a status. The mutex guards only the
 * task queue and that status, so the journal and the sinks need to stay on one thread.
 */
#include "shell/headless/headless_backend.h"

#include <algorithm>

namespace quenfold::shell::headless {

// Searches from the newest record back, since destroyed windows keep theirs and a label may occur
// twice. The pointer goes into the vector, so it must not be kept across a create_window().
window_record* journal::find(std::string_view label) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->label == label)
      return &*it;
  }
  return nullptr;
}

class headless_backend::window_impl final : public native_window {
 public:
  window_impl(headless_backend& owner, std::string label)
      : m_owner(owner), m_label(std::move(label)) {}
  ~window_impl() override {
    // Dropping an open window destroys it without a callback, as a real
    // backend's owner does when it tears down.
    if (auto* rec = record(); rec != nullptr && !rec->destroyed) {
      rec->destroyed = true;
      m_owner.m_journal->events.push_back("destroy " + m_label);
    }
    // Runs for a window already closed too: closing leaves the sink entry in place, and the
    // pointer must not outlast the window.
    std::erase_if(m_owner.m_sinks, [this](const auto& s) { return s.first == m_label; });
  }

  result<void> navigate(std::string_view url) override {
    auto* rec = live();
    if (rec == nullptr)
      return fail("window destroyed");
    rec->navigations.emplace_back(url);
    m_owner.m_journal->events.push_back("navigate " + m_label + " " + std::string(url));
    return {};
  }
  result<void> unminimize() override {
    return op("unminimize", [](window_record& r) { r.minimized = false; });
  }
  result<void> show() override {
    return op("show", [](window_record& r) { r.visible = true; });
  }
  result<void> set_focus() override {
    return op("focus", [](window_record& r) { r.focused = true; });
  }
  result<void> close() override {
    auto* rec = live();
    if (rec == nullptr)
      return fail("window destroyed");
    // The sink's on_destroyed() may drop this very object, so no member is touched after this
    // call.
    m_owner.close_for_testing(m_label);
    return {};
  }

 private:
  window_record* record() { return m_owner.m_journal->find(m_label); }
  window_record* live() {
    auto* rec = record();
    return rec != nullptr && !rec->destroyed ? rec : nullptr;
  }
  // Applies the change and logs it only while the window is live; a destroyed one gives an error
  // and no event.
  template <class F>
  result<void> op(const char* what, F apply) {
    auto* rec = live();
    if (rec == nullptr)
      return fail("window destroyed");
    apply(*rec);
    m_owner.m_journal->events.push_back(std::string(what) + " " + m_label);
    return {};
  }

  headless_backend& m_owner;
  std::string m_label;
};

headless_backend::headless_backend(options opts, std::shared_ptr<journal> log)
    : m_options(std::move(opts)), m_journal(std::move(log)) {}

headless_backend::~headless_backend() = default;

result<void> headless_backend::create_loop(const app_config& /*config*/) {
  m_journal->events.emplace_back("create_loop");
  if (m_options.fail_create_loop)
    return fail(*m_options.fail_create_loop);
  return {};
}

std::string headless_backend::bridge_transport_script() const {
  // Pages do not run here; calls arrive through call_bridge_for_testing().
  return "function (body) { return Promise.reject('no engine'); }";
}

result<std::unique_ptr<native_window>> headless_backend::create_window(
    const native_window_params& params, window_sink& sink) {
  // Both failures return before anything is recorded, so a failed creation leaves no window, event
  // or sink behind.
  if (m_options.fail_create_window)
    return fail(*m_options.fail_create_window);
  if (!m_options.engine_present)
    return fail("the web engine is not installed");
  window_record rec;
  rec.label = params.label;
  rec.title = params.title;
  rec.initial_url = params.url;
  rec.scripts = params.top_level_scripts;
  rec.limits = params.limits;
  rec.native_drag_drop = params.native_drag_drop;
  rec.has_icon = params.icon != nullptr;
  rec.geometry = center_in_work_area(m_options.display.work_area, m_options.display.scale,
                                     params.inner, params.limits, m_options.frame);
  m_journal->windows.push_back(std::move(rec));
  m_journal->events.push_back("create_window " + params.label);
  m_sinks.emplace_back(params.label, &sink);
  return std::make_unique<window_impl>(*this, params.label);
}

int headless_backend::run(loop_sink& sink) {
  m_journal->events.emplace_back("ready");
  sink.on_ready();
  std::unique_lock lock(m_mutex);
  while (!m_quit) {
    if (m_tasks.empty()) {
      // The predicate is tested before sleeping, so a post() or quit() made earlier is not missed.
      m_wake.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
      continue;
    }
    auto task = std::move(m_tasks.front());
    m_tasks.pop_front();
    // The task runs unlocked because it may itself call post() or quit(), which take the same
    // mutex. A quit() from a task ends the loop before the next one, leaving queued tasks unrun.
    lock.unlock();
    task();
    lock.lock();
  }
  m_journal->events.push_back("exit " + std::to_string(*m_quit));
  return *m_quit;
}

void headless_backend::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_one();
}

void headless_backend::quit(int status) {
  {
    std::lock_guard lock(m_mutex);
    // The first status wins: quit(3) followed by quit(0) makes run() return 3.
    if (!m_quit)
      m_quit = status;
  }
  m_wake.notify_one();
}

void headless_backend::call_bridge_for_testing(
    std::string_view label, std::string origin, std::string body,
    std::function<void(bool ok, std::string payload)> on_reply) {
  for (auto& [l, sink] : m_sinks) {
    if (l == label) {
      sink->on_bridge_request({std::move(origin), std::move(body)}, std::move(on_reply));
      // Leaves the loop at once, as the sink may have changed m_sinks and the arguments are moved
      // from. With an unknown label on_reply is never called.
      return;
    }
  }
}

std::optional<http_response> headless_backend::local_request_for_testing(std::string_view label,
                                                                         std::string_view path) {
  for (auto& [l, sink] : m_sinks) {
    if (l == label)
      return sink->on_local_request(path);
  }
  return std::nullopt;
}

void headless_backend::minimize_for_testing(std::string_view label) {
  if (auto* rec = m_journal->find(label); rec != nullptr && !rec->destroyed) {
    rec->minimized = true;
    // Unminimizing does not give the focus back; that takes a set_focus().
    rec->focused = false;
  }
}

void headless_backend::close_for_testing(std::string_view label) {
  auto* rec = m_journal->find(label);
  if (rec == nullptr || rec->destroyed)
    return;
  // Set before the sink is told, so that a window dropped inside on_destroyed() does not log a
  // second "destroy" from its destructor.
  rec->destroyed = true;
  m_journal->events.push_back("destroy " + std::string(label));
  for (auto& [l, sink] : m_sinks) {
    if (l == label) {
      sink->on_destroyed();
      // That destructor also erases from m_sinks, so the iteration must not go on.
      return;
    }
  }
}

}  // namespace quenfold::shell::headless
