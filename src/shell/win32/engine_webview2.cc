// The binding from engine.h to the system web engine through its loader
// library: the presence check, the environment with the program's options
// and its local scheme, and web views over the engine's controller that
// recover when the engine's processes fail.
#include <windows.h>

#include <shlwapi.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/error_pages.h"
#include "shell/core/navigation_queue.h"
#include "shell/core/restart_budget.h"
#include "shell/win32/com_object.h"
#include "shell/win32/engine.h"
#include "shell/win32/event_token.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"
#include "shell/win32/webview2_options.h"
#include "web/url.h"
#include "webview2/uuids.h"

namespace quenfold::shell::win32 {
namespace {

using version_fn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using create_fn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using clock = std::chrono::steady_clock;

// After this many new engines for a browser process that exited within the
// window below, the next new engine shows the error page.
constexpr int kMaxRecreations = 3;
constexpr std::chrono::seconds kRecreationWindow{60};

std::string hresult_text(HRESULT hr) {
  return os_error_text(static_cast<DWORD>(hr));
}

// A string the engine returned, freed here.
std::wstring take_string(LPWSTR raw) {
  const unique_co_task<wchar_t> owned(raw);
  return raw == nullptr ? std::wstring() : std::wstring(raw);
}

// The start-up scripts as one script, so they run in this order (the engine
// does not promise an order between scripts registered apart), for the
// top-level document only; each keeps its own scope, and one that throws
// does not keep the next from running.
std::string start_up_script(const std::vector<std::string>& scripts) {
  std::string out = "(function () {\nif (window !== window.top) return;\n";
  for (const auto& script : scripts) {
    out += "try {\n(function () {\n" + script +
           "\n})();\n} catch (e) {\nif (typeof reportError === \"function\") reportError(e);\n}\n";
  }
  return out + "})();\n";
}

// Runs a task once after a delay, from the main thread's message loop.
class later {
 public:
  static void run(std::chrono::milliseconds delay, std::function<void()> task) {
    const UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), &later::fire);
    if (id != 0)
      tasks()[id] = std::move(task);
  }

 private:
  static std::map<UINT_PTR, std::function<void()>>& tasks() {
    static std::map<UINT_PTR, std::function<void()>> pending;
    return pending;
  }
  static void CALLBACK fire(HWND /*window*/, UINT /*msg*/, UINT_PTR id, DWORD /*time*/) noexcept {
    KillTimer(nullptr, id);
    const auto it = tasks().find(id);
    if (it == tasks().end())
      return;
    auto task = std::move(it->second);
    tasks().erase(it);
    try {
      task();
    } catch (...) {  // nothing leaves a timer callback
    }
  }
};

// Shown in the window in place of the page when no new engine could be made:
// a line of text and a "Try again" button that starts the recovery over.
class stopped_panel {
 public:
  stopped_panel(HWND parent, std::function<void()> retry) : m_retry(std::move(retry)) {
    static const ATOM registered = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof(c);
      c.lpfnWndProc = &stopped_panel::procedure;
      c.hInstance = GetModuleHandleW(nullptr);
      c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      c.lpszClassName = kClass;
      return RegisterClassExW(&c);
    }();
    (void)registered;
    RECT client{};
    GetClientRect(parent, &client);
    m_window.reset(CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                                   client.bottom, parent, nullptr, GetModuleHandleW(nullptr),
                                   this));
  }
  stopped_panel(const stopped_panel&) = delete;
  stopped_panel& operator=(const stopped_panel&) = delete;
  ~stopped_panel() = default;

  void set_bounds(const RECT& r) {
    MoveWindow(m_window.get(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }

  static constexpr wchar_t kClass[] = L"quenfold-engine-stopped";
  static constexpr int kTryAgain = 1;

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept {
    if (msg == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<stopped_panel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      case WM_CREATE: {
        const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
        const HINSTANCE module = GetModuleHandleW(nullptr);
        const HWND text =
            CreateWindowExW(0, L"STATIC", L"This page stopped working.", WS_CHILD | WS_VISIBLE, 24,
                            24, 400, 20, hwnd, nullptr, module, nullptr);
        const HWND button = CreateWindowExW(
            0, L"BUTTON", L"Try again", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 24,
            56, 120, 28, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTryAgain)), module,
            nullptr);
        SendMessageW(text, WM_SETFONT, font, FALSE);
        SendMessageW(button, WM_SETFONT, font, FALSE);
        return 0;
      }
      case WM_COMMAND:
        if (self != nullptr && LOWORD(w) == kTryAgain && HIWORD(w) == BN_CLICKED && self->m_retry) {
          // Not from inside this window's own message: the retry removes it.
          later::run(std::chrono::milliseconds(0), self->m_retry);
        }
        return 0;
      case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }

  std::function<void()> m_retry;
  unique_window m_window;
};

// The loader library, kept loaded while any engine object lives.
using shared_library = std::shared_ptr<const unique_library>;

// What creating an environment needs, shared by the loader, the environment
// and the web views (which create a new one after the browser process died).
struct engine_access {
  shared_library library;
  create_fn create = nullptr;
  engine_options options;
  engine_timing timing;
  // The current environment; replaced after the browser process exited.
  com_ptr<ICoreWebView2Environment> environment;
};

using environment_done = std::function<void(HRESULT, com_ptr<ICoreWebView2Environment>)>;

// Starts creating an environment with the program's options; `done` follows
// once, from the message loop or, when the loader refuses at once, now.
void create_environment(const engine_access& access, environment_done done) {
  auto once = std::make_shared<environment_done>(std::move(done));
  auto completed = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [once](HRESULT hr, ICoreWebView2Environment* raw) {
        if (!*once)
          return S_OK;
        auto callback = std::exchange(*once, nullptr);
        if (SUCCEEDED(hr) && raw == nullptr)
          hr = E_POINTER;
        callback(hr, com_ptr<ICoreWebView2Environment>::retain(raw));
        return S_OK;
      });
  const auto settings = make_environment_options(access.options);
  const wchar_t* folder =
      access.options.user_data_folder.empty() ? nullptr : access.options.user_data_folder.c_str();
  const HRESULT hr = access.create(nullptr, folder, settings.get(), completed.get());
  if (FAILED(hr) && *once)
    std::exchange(*once, nullptr)(hr, {});
}

// One web view: the engine's controller in the parent's client area and its
// view, with the handlers the program needs. When the browser process exits
// the engine's objects are dropped and made again in the same window.
class webview2_view final : public web_view {
 public:
  webview2_view(std::shared_ptr<engine_access> access, const web_view_params& params,
                web_view_events& events)
      : m_access(std::move(access)),
        m_parent(params.parent),
        m_script(params.document_start_scripts.empty()
                     ? std::string()
                     : start_up_script(params.document_start_scripts)),
        m_events(events),
        m_queue(params.initial_url, navigation_queue::isolation::none,
                navigation_timeouts::from_environment()) {}
  ~webview2_view() override { drop_session(); }
  webview2_view(const webview2_view&) = delete;
  webview2_view& operator=(const webview2_view&) = delete;

  // Creates the engine's objects, then issues the first navigation; `done`
  // follows once, with the failure of the step that failed.
  void start(std::function<void(result<void>)> done) {
    create_session([this, done = std::move(done)](result<void> created) {
      if (!created) {
        done(std::move(created));
        return;
      }
      done(apply(m_queue.initial(m_queue.home())));
    });
  }

  result<void> navigate(std::string_view url) override {
    return apply(m_queue.navigate(std::string(url)));
  }
  result<void> post_to_page(std::string_view text) override {
    if (!m_session)
      return fail("the web view is being created again");
    const HRESULT hr = m_session->view->PostWebMessageAsString(to_wide(text).c_str());
    if (FAILED(hr))
      return fail("cannot post to the page: " + hresult_text(hr));
    return {};
  }
  void set_bounds(const RECT& client) override {
    if (m_session)
      m_session->controller->put_Bounds(client);
    if (m_stopped)
      m_stopped->set_bounds(client);
  }
  void set_visible(bool visible) override {
    if (m_session)
      m_session->controller->put_IsVisible(visible ? TRUE : FALSE);
  }
  void parent_moved() override {
    if (m_session)
      m_session->controller->NotifyParentWindowPositionChanged();
  }
  result<void> focus() override {
    if (!m_session)
      return fail("the web view is being created again");
    const HRESULT hr =
        m_session->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    if (FAILED(hr))
      return fail("cannot move the focus into the page: " + hresult_text(hr));
    return {};
  }
  std::uint64_t document() const override { return m_document; }

 private:
  // The engine's objects of one browser process.
  struct session {
    com_ptr<ICoreWebView2Controller> controller;
    com_ptr<ICoreWebView2> view;
    std::vector<unique_event_token<ICoreWebView2>> tokens;

    ~session() {
      tokens.clear();
      if (controller)
        controller->Close();
    }
  };
  using session_done = std::function<void(result<void>)>;

  // The handler type an engine event's add_ takes, and the arguments a
  // handler method of this class takes.
  template <class>
  struct event_of;
  template <class H>
  struct event_of<HRESULT (STDMETHODCALLTYPE ICoreWebView2::*)(H*, EventRegistrationToken*)> {
    using handler = H;
  };
  template <class>
  struct method_of;
  template <class A>
  struct method_of<HRESULT (webview2_view::*)(A*)> {
    using args = A;
  };
  // Registers `Method` for the event that `Add` adds and `Remove` removes:
  // one row of the table in connect().
  template <auto Add, auto Remove, auto Method>
  HRESULT listen(session& s) {
    using handler_type = typename event_of<decltype(Add)>::handler;
    using args_type = typename method_of<decltype(Method)>::args;
    HRESULT hr = S_OK;
    const std::weak_ptr<char> alive = m_alive;
    auto handler = make_callback<handler_type>([this, alive](ICoreWebView2*, args_type* args) {
      return alive.expired() || args == nullptr ? S_OK : (this->*Method)(args);
    });
    auto token = add_event(s.view, Add, Remove, handler.get(), &hr);
    if (token)
      s.tokens.push_back(std::move(token));
    return hr;
  }

  void create_session(session_done done);
  void create_controller(std::uint64_t generation, const session_done& done);
  result<void> connect(session& s);
  void drop_session() {
    ++m_generation;
    m_session.reset();
  }

  // Carries out what the navigation queue asks: a navigation the engine
  // refuses is dropped with its error and the next one goes. Without an
  // engine (a new one is being made) the action waits for it. The queue's
  // time-out runs while the engine has the load.
  result<void> apply(std::optional<navigation_queue::action> next) {
    result<void> outcome;
    while (next && m_session) {
      m_in_flight_id.reset();
      HRESULT hr = S_OK;
      switch (next->kind) {
        case navigation_queue::action_kind::show_stalled_page:
          m_session->view->Stop();
          hr = show_page(load_failure_page("The service did not answer in time.", next->address));
          break;
        case navigation_queue::action_kind::load_blank:
          hr = m_session->view->Navigate(to_wide(navigation_queue::kBlank).c_str());
          break;
        case navigation_queue::action_kind::load:
        case navigation_queue::action_kind::load_fresh_process:
          hr = m_session->view->Navigate(to_wide(next->address).c_str());
          break;
      }
      if (SUCCEEDED(hr)) {
        next.reset();
        break;
      }
      outcome = fail("cannot navigate: " + hresult_text(hr));
      next = m_queue.refused();
    }
    if (next)
      m_deferred = std::move(next);
    arm_timer();
    return outcome;
  }
  void arm_timer() {
    const auto limit = m_session ? m_queue.time_limit() : std::nullopt;
    if (!limit) {
      m_timer_wait.reset();
      return;
    }
    if (m_timer_wait == limit->id)
      return;
    m_timer_wait = limit->id;
    const std::weak_ptr<char> alive = m_alive;
    later::run(limit->after, [this, alive, id = limit->id] {
      if (!alive.expired() && m_timer_wait == id) {
        m_timer_wait.reset();
        (void)apply(m_queue.timed_out());
      }
    });
  }
  // The navigation in flight reached the server (its content is loading) or
  // ended: the next one may go without cancelling it.
  void settled(UINT64 id, bool ok, bool cancelled) {
    if (m_in_flight_id != id)
      return;
    m_in_flight_id.reset();
    if (ok) {
      (void)apply(m_queue.committed(m_in_flight_uri));
      return;
    }
    const bool one_shot = m_queue.one_shot_requested();
    (void)apply(m_queue.failed());
    // A sign-in answer that failed or cannot be shown gets our page (with
    // Try again to the start address), not the engine's.
    if (one_shot && !cancelled && !m_queue.busy() && m_session)
      (void)show_page(load_failure_page("The service's answer cannot be shown.", m_queue.home()));
  }
  // Our own page in place of the page; its "Try again" leads on.
  HRESULT show_page(const std::string& html) {
    m_error_page = error_page::requested;
    return m_session->view->NavigateToString(to_wide(html).c_str());
  }

  std::string recovery_address() const { return m_queue.recovery_address(m_last_address); }
  // Replaces the page with our error page, whose link leads back to the
  // page's last address.
  HRESULT show_error_page() { return show_page(crash_page(recovery_address())); }
  // Reloads after a renderer failure, or shows the error page when the
  // renderer failed too often.
  HRESULT reload_or_error_page();

  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_loading(ICoreWebView2ContentLoadingEventArgs* args);
  HRESULT on_completed(ICoreWebView2NavigationCompletedEventArgs* args);

  // After the browser process exited: a new environment and controller in
  // the same window, tried again while the old process holds the folder.
  void recreate(int attempt);
  void recreated();

  std::shared_ptr<engine_access> m_access;
  HWND m_parent;
  std::string m_script;  // empty: none
  web_view_events& m_events;
  std::shared_ptr<char> m_alive = std::make_shared<char>();
  std::uint64_t m_generation = 0;  // of the session; a completion for an older one is stale
  std::unique_ptr<session> m_session;
  std::unique_ptr<stopped_panel> m_stopped;  // while no new engine could be made

  navigation_queue m_queue;
  std::optional<navigation_queue::action> m_deferred;  // issued while no engine existed
  std::optional<std::uint64_t> m_timer_wait;           // the queue's wait the timer runs for
  std::optional<UINT64> m_in_flight_id;                // known once the engine reports its start
  std::string m_in_flight_uri;
  std::uint64_t m_document = 0;
  std::string m_last_address;  // of the last page that loaded, not our own
  enum class error_page { none, requested, shown };
  error_page m_error_page = error_page::none;
  std::optional<UINT64> m_error_id;
  restart_budget m_reloads;
  std::deque<clock::time_point> m_recreations;
  std::optional<clock::time_point> m_unresponsive_since;
  clock::time_point m_unresponsive_last;
};

void webview2_view::create_session(session_done done) {
  const std::uint64_t generation = m_generation;
  if (m_access->environment) {
    create_controller(generation, done);
    return;
  }
  const std::weak_ptr<char> alive = m_alive;
  create_environment(*m_access, [this, alive, generation, done = std::move(done)](
                                    HRESULT hr, com_ptr<ICoreWebView2Environment> environment) {
    if (alive.expired() || generation != m_generation)
      return;
    if (FAILED(hr)) {
      done(fail("cannot create the web engine environment: " + hresult_text(hr)));
      return;
    }
    m_access->environment = std::move(environment);
    create_controller(generation, done);
  });
}

void webview2_view::create_controller(std::uint64_t generation, const session_done& done) {
  const std::weak_ptr<char> alive = m_alive;
  auto completed = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, alive, generation, done](HRESULT hr, ICoreWebView2Controller* raw) -> HRESULT {
        auto controller = com_ptr<ICoreWebView2Controller>::retain(raw);
        if (alive.expired() || generation != m_generation) {
          if (controller)
            controller->Close();
          return S_OK;
        }
        if (FAILED(hr) || !controller) {
          done(fail("cannot create the web view: " + hresult_text(FAILED(hr) ? hr : E_POINTER)));
          return S_OK;
        }
        auto s = std::make_unique<session>();
        s->controller = std::move(controller);
        hr = s->controller->get_CoreWebView2(s->view.put());
        if (FAILED(hr) || !s->view) {
          done(fail("cannot reach the web view: " + hresult_text(FAILED(hr) ? hr : E_POINTER)));
          return S_OK;
        }
        if (auto connected = connect(*s); !connected) {
          done(std::move(connected));
          return S_OK;
        }
        if (m_script.empty()) {
          m_session = std::move(s);
          done({});
          return S_OK;
        }
        // The script is registered before the first navigation; the engine
        // confirms it asynchronously. The session is the view's from then on,
        // so a failure closes it.
        auto added =
            make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                [this, alive, generation = m_generation, done](HRESULT result, LPCWSTR /*id*/) {
                  if (alive.expired() || generation != m_generation)
                    return S_OK;
                  if (FAILED(result)) {
                    drop_session();
                    done(fail("cannot register a start-up script: " + hresult_text(result)));
                    return S_OK;
                  }
                  done({});
                  return S_OK;
                });
        m_session = std::move(s);
        hr = m_session->view->AddScriptToExecuteOnDocumentCreated(to_wide(m_script).c_str(),
                                                                  added.get());
        if (FAILED(hr)) {
          // No completion follows for a refused call.
          drop_session();
          done(fail("cannot register a start-up script: " + hresult_text(hr)));
        }
        return S_OK;
      });
  const HRESULT hr = m_access->environment->CreateCoreWebView2Controller(m_parent, completed.get());
  if (FAILED(hr))
    done(fail("cannot create the web view: " + hresult_text(hr)));
}

result<void> webview2_view::connect(session& s) {
  RECT client{};
  GetClientRect(m_parent, &client);
  s.controller->put_Bounds(client);
  // A window minimised before its view existed keeps the view hidden.
  s.controller->put_IsVisible(IsIconic(m_parent) ? FALSE : TRUE);

  com_ptr<ICoreWebView2Settings> settings;
  HRESULT hr = s.view->get_Settings(settings.put());
  if (SUCCEEDED(hr) && !settings)
    hr = E_POINTER;
#ifndef QUENFOLD_DEVTOOLS
  // No developer tools outside a debug build: no F12, no "Inspect" entry.
  if (SUCCEEDED(hr))
    hr = settings->put_AreDevToolsEnabled(FALSE);
#endif
  if (SUCCEEDED(hr)) {
    const std::wstring filter = to_wide(m_access->options.local_origin) + L"/*";
    hr = s.view->AddWebResourceRequestedFilter(filter.c_str(),
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (FAILED(hr))
    return fail("cannot set up the web view: " + hresult_text(hr));

  using v = ICoreWebView2;
  using self = webview2_view;
  static constexpr HRESULT (self::*rows[])(session&) = {
      &self::listen<&v::add_WebMessageReceived, &v::remove_WebMessageReceived, &self::on_message>,
      &self::listen<&v::add_WebResourceRequested, &v::remove_WebResourceRequested,
                    &self::on_resource>,
      &self::listen<&v::add_ProcessFailed, &v::remove_ProcessFailed, &self::on_failed>,
      &self::listen<&v::add_NavigationStarting, &v::remove_NavigationStarting, &self::on_starting>,
      &self::listen<&v::add_ContentLoading, &v::remove_ContentLoading, &self::on_loading>,
      &self::listen<&v::add_NavigationCompleted, &v::remove_NavigationCompleted,
                    &self::on_completed>,
  };
  for (const auto row : rows) {
    hr = (this->*row)(s);
    if (FAILED(hr))
      return fail("cannot connect to the web view: " + hresult_text(hr));
  }
  return {};
}

HRESULT webview2_view::on_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  UINT64 id = 0;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_NavigationId(&id)) || FAILED(args->get_Uri(&raw)))
    return S_OK;
  std::string uri = to_utf8(take_string(raw));
  // Every navigation meets here (the engine's own reload keys and menu,
  // history steps, a page's script, our recovery): a one-shot address goes
  // only by the queue's own load, anything else to it is cancelled and
  // replaced by the start address.
  auto verdict = m_queue.decide(uri);
  if (!verdict.allow) {
    args->put_Cancel(TRUE);
    (void)apply(std::move(verdict.instead));
    return S_OK;
  }
  // The first navigation the engine starts after the queue issued one is
  // that one.
  if (!m_in_flight_id && m_queue.waiting_for_start()) {
    m_in_flight_id = id;
    m_in_flight_uri = std::move(uri);
    (void)apply(m_queue.started(m_in_flight_uri));
  }
  if (m_error_page == error_page::requested) {
    m_error_page = error_page::shown;
    m_error_id = id;
  } else if (m_error_page == error_page::shown && m_error_id != id) {
    // The user left our error page ("Try again"): the limits start over.
    m_error_page = error_page::none;
    m_error_id.reset();
    m_reloads = restart_budget();
    m_recreations.clear();
  }
  return S_OK;
}

HRESULT webview2_view::on_loading(ICoreWebView2ContentLoadingEventArgs* args) {
  UINT64 id = 0;
  if (FAILED(args->get_NavigationId(&id)))
    return S_OK;
  ++m_document;  // answers to the page before are not this one's
  settled(id, true, false);
  return S_OK;
}

HRESULT webview2_view::on_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  if (FAILED(args->get_NavigationId(&id)))
    return S_OK;
  BOOL ok = FALSE;
  if (FAILED(args->get_IsSuccess(&ok)))
    return S_OK;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (ok == FALSE)
    args->get_WebErrorStatus(&status);
  if (ok && m_error_id != id && m_session) {
    LPWSTR raw = nullptr;
    if (SUCCEEDED(m_session->view->get_Source(&raw))) {
      std::string source = to_utf8(take_string(raw));
      if (!source.empty() && source != "about:blank")
        m_last_address = std::move(source);
    }
  }
  m_unresponsive_since.reset();
  settled(id, ok != FALSE, status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  return S_OK;
}

HRESULT webview2_view::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  LPWSTR raw_text = nullptr;
  const HRESULT source_hr = args->get_Source(&raw_source);
  const std::wstring source = take_string(raw_source);
  // Messages that are not strings are none of the bridge's.
  const HRESULT text_hr = args->TryGetWebMessageAsString(&raw_text);
  const std::wstring text = take_string(raw_text);
  if (FAILED(source_hr) || FAILED(text_hr))
    return S_OK;
  m_events.on_page_message(page_origin(to_utf8(source), m_access->options.local_origin),
                           to_utf8(text), m_document);
  return S_OK;
}

HRESULT webview2_view::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  com_ptr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request)
    return S_OK;
  LPWSTR raw_uri = nullptr;
  if (FAILED(request->get_Uri(&raw_uri)))
    return S_OK;
  const std::string uri = to_utf8(take_string(raw_uri));
  const std::string& local_origin = m_access->options.local_origin;
  // The filter names the local origin; anything else is left to the engine.
  if (!uri.starts_with(local_origin) ||
      (uri.size() > local_origin.size() && uri[local_origin.size()] != '/')) {
    return S_OK;
  }
  std::string path = uri.substr(local_origin.size());
  if (path.empty())
    path = "/";
  const http_response response = m_events.on_local_request(path);

  std::string headers;
  for (const auto& [name, value] : response.headers)
    headers.append(name).append(": ").append(value).append("\r\n");
  const unsigned size = static_cast<unsigned>(response.body.size());
  const auto content = com_ptr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()), size));
  if (!content)
    return E_OUTOFMEMORY;
  const wchar_t* reason = response.status == 200   ? L"OK"
                          : response.status == 500 ? L"Internal Server Error"
                                                   : L"";
  com_ptr<ICoreWebView2WebResourceResponse> answer;
  HRESULT hr = m_access->environment->CreateWebResourceResponse(
      content.get(), response.status, reason, to_wide(headers).c_str(), answer.put());
  if (SUCCEEDED(hr))
    hr = args->put_Response(answer.get());
  return hr;
}

HRESULT webview2_view::reload_or_error_page() {
  if (!m_reloads.take(restart_budget::clock::now()))
    return show_error_page();
  // Our own page is not reloaded but replaced by the page's last address (a
  // load the queue drops when one of its own will replace the page anyway).
  // A reload of a one-shot address is replaced at NavigationStarting.
  if (m_error_page != error_page::none) {
    m_error_page = error_page::none;
    (void)apply(m_queue.load(recovery_address()));
    return S_OK;
  }
  return m_session->view->Reload();
}

HRESULT webview2_view::on_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (FAILED(args->get_ProcessFailedKind(&kind)))
    return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
      // The view is closed for good: the engine is made again, later, from
      // the message loop (not inside the engine's own event).
      drop_session();
      m_access->environment.reset();
      m_in_flight_id.reset();
      m_timer_wait.reset();
      m_unresponsive_since.reset();
      const std::weak_ptr<char> alive = m_alive;
      later::run(std::chrono::milliseconds(0), [this, alive] {
        if (!alive.expired())
          recreate(1);
      });
      return S_OK;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      m_unresponsive_since.reset();
      return reload_or_error_page();
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
      // Reported again every few seconds while the page is busy: reload only
      // once it has stayed unresponsive for the whole wait.
      const auto now = clock::now();
      const auto wait = m_access->timing.unresponsive_wait;
      if (!m_unresponsive_since || now - m_unresponsive_last > wait)
        m_unresponsive_since = now;
      m_unresponsive_last = now;
      if (now - *m_unresponsive_since < wait)
        return S_OK;
      m_unresponsive_since.reset();
      return reload_or_error_page();
    }
    default:
      return S_OK;
  }
}

void webview2_view::recreate(int attempt) {
  if (m_session)
    return;
  const std::weak_ptr<char> alive = m_alive;
  create_session([this, alive, attempt](const result<void>& created) {
    if (alive.expired())
      return;
    if (created) {
      recreated();
      return;
    }
    // The old browser process may still hold the data folder.
    drop_session();
    m_access->environment.reset();
    if (attempt >= m_access->timing.recreate_attempts) {
      // No engine to show our error page: the window says so itself, and
      // "Try again" starts over.
      m_stopped = std::make_unique<stopped_panel>(m_parent, [this, alive] {
        if (alive.expired())
          return;
        m_stopped.reset();
        m_recreations.clear();
        recreate(1);
      });
      return;
    }
    later::run(m_access->timing.recreate_retry, [this, alive, attempt] {
      if (!alive.expired())
        recreate(attempt + 1);
    });
  });
}

void webview2_view::recreated() {
  ++m_document;
  // The focus went with the old page's window (or stayed on ours): in an
  // active window the new page takes it.
  const HWND focus = GetFocus();
  if ((focus == nullptr || focus == m_parent) && GetActiveWindow() == m_parent &&
      !IsIconic(m_parent))
    m_session->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  const auto now = clock::now();
  std::erase_if(m_recreations, [now](auto t) { return now - t > kRecreationWindow; });
  m_recreations.push_back(now);
  // A navigation asked for while there was no engine goes now; one that was
  // in flight went with the browser process (requested once, never again)
  // and the next one queued follows.
  auto next = std::exchange(m_deferred, std::nullopt);
  if (!next && m_queue.busy())
    next = m_queue.crashed();
  m_error_page = error_page::none;
  if (next) {
    (void)apply(std::move(next));
    return;
  }
  if (static_cast<int>(m_recreations.size()) > kMaxRecreations) {
    (void)show_error_page();
    return;
  }
  (void)apply(m_queue.load(recovery_address()));
}

class webview2_environment final : public engine_environment {
 public:
  explicit webview2_environment(std::shared_ptr<engine_access> access)
      : m_access(std::move(access)) {}

  void create_web_view(const web_view_params& params, web_view_events& events,
                       web_view_ready done) override {
    auto view = std::make_shared<std::unique_ptr<webview2_view>>(
        std::make_unique<webview2_view>(m_access, params, events));
    (*view)->start([view, done = std::move(done)](result<void> started) {
      // Runs inside the engine's completion: the view goes (or is handed
      // over) last.
      if (!started) {
        auto failed = std::move(*view);
        done(tl::unexpected(std::move(started.error())));
        return;
      }
      done(std::unique_ptr<web_view>(std::move(*view)));
    });
  }

 private:
  std::shared_ptr<engine_access> m_access;
};

class webview2_loader final : public engine_loader {
 public:
  webview2_loader(std::wstring library, engine_timing timing)
      : m_name(std::move(library)), m_timing(timing) {}

  result<std::wstring> available_browser_version() override {
    if (auto loaded = load(); !loaded)
      return tl::unexpected(std::move(loaded.error()));
    LPWSTR raw = nullptr;
    const HRESULT hr = m_version(nullptr, &raw);
    std::wstring version = take_string(raw);
    if (FAILED(hr))
      return fail("the web engine runtime is not available: " + hresult_text(hr));
    if (version.empty())
      return fail("the web engine runtime reported no version");
    return version;
  }

  void create_environment(const engine_options& options, environment_ready done) override {
    if (auto loaded = load(); !loaded) {
      done(tl::unexpected(std::move(loaded.error())));
      return;
    }
    auto access = std::make_shared<engine_access>();
    access->library = m_library;
    access->create = m_create;
    access->options = options;
    access->timing = m_timing;
    win32::create_environment(
        *access, [access, done = std::move(done)](HRESULT hr,
                                                  com_ptr<ICoreWebView2Environment> environment) {
          if (FAILED(hr)) {
            done(fail(hresult_text(hr)));
            return;
          }
          access->environment = std::move(environment);
          done(std::unique_ptr<engine_environment>(std::make_unique<webview2_environment>(access)));
        });
  }

 private:
  // Loads the library once, from the executable's folder or the system
  // folder only (never the working directory or PATH).
  result<void> load() {
    if (m_library)
      return m_version != nullptr && m_create != nullptr
                 ? result<void>{}
                 : fail("the web engine loader " + to_utf8(m_name) + " is broken");
    if (m_error)
      return fail(*m_error);
    unique_library module(
        LoadLibraryExW(m_name.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!module) {
      m_error = "cannot load the web engine loader " + to_utf8(m_name) + ": " +
                os_error_text(GetLastError());
      return fail(*m_error);
    }
    m_version = reinterpret_cast<version_fn>(reinterpret_cast<void*>(
        GetProcAddress(module.get(), "GetAvailableCoreWebView2BrowserVersionString")));
    m_create = reinterpret_cast<create_fn>(reinterpret_cast<void*>(
        GetProcAddress(module.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    m_library = std::make_shared<const unique_library>(std::move(module));
    return load();
  }

  std::wstring m_name;
  engine_timing m_timing;
  shared_library m_library;
  std::optional<std::string> m_error;
  version_fn m_version = nullptr;
  create_fn m_create = nullptr;
};

}  // namespace

std::string page_origin(std::string_view address, std::string_view local_origin) {
  const auto parsed = web::parse(address);
  if (!parsed)
    return "null";
  const web::url& u = *parsed;
  if (u.scheme() == "http" || u.scheme() == "https")
    return u.origin();
  if (u.has_host() && !u.port() && u.username().empty() && u.password().empty()) {
    std::string origin = std::string(u.scheme()) + "://" + std::string(u.host());
    if (origin == local_origin)
      return origin;
  }
  return "null";
}

std::shared_ptr<engine_loader> make_engine_loader(std::wstring library, engine_timing timing) {
  return std::make_shared<webview2_loader>(std::move(library), timing);
}

}  // namespace quenfold::shell::win32
