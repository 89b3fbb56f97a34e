#include "shell/win32/backend.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/bridge_limits.h"
#include "shell/core/local_origin.h"
#include "shell/win32/dpi.h"
#include "shell/win32/engine.h"
#include "shell/win32/environment.h"
#include "shell/win32/icon.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"
#include "shell/win32/transport.h"

namespace quenfold::shell::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"quenfold-window";
constexpr wchar_t kTaskClass[] = L"quenfold-tasks";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kWindowExStyle = 0;

HINSTANCE this_module() {
  return GetModuleHandleW(nullptr);
}

// Dispatches the thread's messages until `outcome` holds a value: the
// engine completes its creations from the message loop.
template <class T>
result<T> wait_for(std::optional<result<T>>& outcome, std::string_view what) {
  MSG msg{};
  while (!outcome) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return fail("the event loop ended while " + std::string(what) + " was created");
    }
    if (got == -1)
      return fail("GetMessage failed: " + os_error_text(GetLastError()));
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return std::move(*outcome);
}

class win32_backend;

// One shell window: the top-level window and its web view.
class win32_window final : public native_window, private web_view_events {
 public:
  win32_window(window_sink& sink, const native_window_params& params)
      : m_sink(sink), m_limits(params.limits) {}
  ~win32_window() override {
    // Dropping an open window destroys it without a callback.
    m_sink_live = false;
    m_view.reset();
    m_hwnd.reset();
  }

  result<void> create(const native_window_params& params, engine_environment* environment);

  // The core calls these only while the window is open (before on_destroyed).
  result<void> navigate(std::string_view url) override {
    // The view is closed at WM_DESTROY, a moment before the core hears of it.
    if (!m_view)
      return fail("window destroyed");
    return m_view->navigate(url);
  }
  result<void> unminimize() override {
    if (IsIconic(m_hwnd.get()))
      ShowWindow(m_hwnd.get(), SW_RESTORE);
    return {};
  }
  result<void> show() override {
    ShowWindow(m_hwnd.get(), SW_SHOW);
    return {};
  }
  result<void> set_focus() override {
    SetForegroundWindow(m_hwnd.get());
    // Into the page, so the user can type at once.
    if (m_view)
      return m_view->focus();
    SetFocus(m_hwnd.get());
    return {};
  }
  result<void> close() override {
    DestroyWindow(m_hwnd.get());
    return {};
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept;

 private:
  LRESULT handle(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept;
  void on_page_message(std::string source_origin, std::string text,
                       std::uint64_t document) override;
  http_response on_local_request(std::string_view path) override {
    return m_sink.on_local_request(path);
  }
  void resize_view() {
    RECT client{};
    if (m_view && GetClientRect(m_hwnd.get(), &client))
      m_view->set_bounds(client);
  }

  window_sink& m_sink;
  size_limits m_limits;
  unique_window m_hwnd;
  unique_icon m_icon;
  SIZE m_requested_outer{0, 0};
  bool m_creating_view = false;  // the engine is creating the web view
  bool m_close_deferred = false;
  std::unique_ptr<web_view> m_view;
  bool m_sink_live = true;
  // The bridge calls of the view's pages waiting for their answer.
  bridge_call_slots m_bridge_slots;
};

class win32_backend final : public backend {
 public:
  explicit win32_backend(std::shared_ptr<engine_loader> loader) : m_loader(std::move(loader)) {}
  ~win32_backend() override = default;

  result<void> create_loop(const app_config& config) override;
  bool engine_present() const override { return m_engine_present; }
  std::string local_origin() const override { return std::string(kLocalOrigin); }
  std::string bridge_transport_script() const override;
  result<std::unique_ptr<native_window>> create_window(const native_window_params& params,
                                                       window_sink& sink) override;
  int run(loop_sink& sink) override;
  void post(std::function<void()> task) override;
  void quit(int status) override;

  void run_tasks() noexcept;

 private:
  result<engine_environment*> environment();

  std::shared_ptr<engine_loader> m_loader;
  std::optional<com_apartment> m_com;
  bool m_engine_present = false;
  std::wstring m_identifier;
  unique_window m_task_window;
  std::unique_ptr<engine_environment> m_environment;

  std::mutex m_mutex;
  std::deque<std::function<void()>> m_tasks;
  std::optional<int> m_quit;
};

LRESULT CALLBACK task_procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (msg == kRunTasks) {
    if (auto* owner = reinterpret_cast<win32_backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      owner->run_tasks();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

// --- backend ----------------------------------------------------------------

result<void> win32_backend::create_loop(const app_config& config) {
  make_process_dpi_aware();
  m_com.emplace(COINIT_APARTMENTTHREADED);
  if (FAILED(m_com->result()) && m_com->result() != RPC_E_CHANGED_MODE)
    return fail("cannot initialise COM on the main thread: " + os_error_text(m_com->result()));
  m_identifier = to_wide(config.identifier);
  // The one presence check of the process; the version text is not used.
  m_engine_present = m_loader && m_loader->available_browser_version().has_value();

  WNDCLASSEXW tasks{};
  tasks.cbSize = sizeof(tasks);
  tasks.lpfnWndProc = &task_procedure;
  tasks.hInstance = this_module();
  tasks.lpszClassName = kTaskClass;
  RegisterClassExW(&tasks);
  m_task_window.reset(CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      this_module(), this));
  if (!m_task_window)
    return fail("cannot create the message window: " + os_error_text(GetLastError()));

  WNDCLASSEXW windows{};
  windows.cbSize = sizeof(windows);
  windows.lpfnWndProc = &win32_window::procedure;
  windows.hInstance = this_module();
  windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windows.lpszClassName = kWindowClass;
  if (RegisterClassExW(&windows) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("cannot register the window class: " + os_error_text(GetLastError()));
  return {};
}

std::string win32_backend::bridge_transport_script() const {
  // A function expression: the text ends without a semicolon.
  std::string_view text = transport_script();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  std::string script(text);
  constexpr std::string_view kLimit = "@MAX_BODY@";
  if (const auto at = script.find(kLimit); at != std::string::npos)
    script.replace(at, kLimit.size(), std::to_string(kMaxBridgeBody));
  return script;
}

result<engine_environment*> win32_backend::environment() {
  if (m_environment)
    return m_environment.get();
  // Prepared before anything is asked of the engine.
  auto folder = engine_data_folder(m_identifier);
  if (folder) {
    if (auto made = ensure_folder(*folder); !made)
      return tl::unexpected(std::move(made.error()));
  }
  std::optional<result<std::unique_ptr<engine_environment>>> outcome;
  m_loader->create_environment(
      make_engine_options(folder, std::string(kLocalOrigin)),
      [&outcome](result<std::unique_ptr<engine_environment>> r) { outcome.emplace(std::move(r)); });
  // Creation completes asynchronously; keep the window messages flowing.
  auto created = wait_for(outcome, "the web engine environment");
  if (!created)
    return fail("cannot create the web engine environment: " + created.error().message);
  m_environment = std::move(*created);
  return m_environment.get();
}

result<std::unique_ptr<native_window>> win32_backend::create_window(
    const native_window_params& params, window_sink& sink) {
  auto w = std::make_unique<win32_window>(sink, params);
  engine_environment* env = nullptr;
  if (m_engine_present) {
    auto e = environment();
    if (!e)
      return tl::unexpected(std::move(e.error()));
    env = *e;
  } else {
    // The data folder is still prepared first, as for a present engine.
    if (auto folder = engine_data_folder(m_identifier)) {
      if (auto made = ensure_folder(*folder); !made)
        return tl::unexpected(std::move(made.error()));
    }
  }
  if (auto made = w->create(params, env); !made)
    return tl::unexpected(std::move(made.error()));
  return std::unique_ptr<native_window>(std::move(w));
}

int win32_backend::run(loop_sink& sink) {
  sink.on_ready();
  MSG msg{};
  while (true) {
    {
      std::lock_guard lock(m_mutex);
      if (m_quit)
        return *m_quit;
    }
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      std::lock_guard lock(m_mutex);
      return m_quit.value_or(got == 0 ? static_cast<int>(msg.wParam) : 1);
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void win32_backend::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
  }
  PostMessageW(m_task_window.get(), kRunTasks, 0, 0);
}

void win32_backend::quit(int status) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_quit)
      m_quit = status;
  }
  PostMessageW(m_task_window.get(), WM_NULL, 0, 0);
}

void win32_backend::run_tasks() noexcept {
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(m_mutex);
      if (m_tasks.empty())
        return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }
}

// --- window -------------------------------------------------------------------

result<void> win32_window::create(const native_window_params& params,
                                  engine_environment* environment) {
  const unsigned dpi = primary_monitor_dpi();
  const double scale = dpi / 96.0;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const SIZE frame = frame_size(kWindowStyle, kWindowExStyle, dpi);
  const placement p = center_in_work_area(
      physical_rect{work.left, work.top, work.right - work.left, work.bottom - work.top}, scale,
      params.inner, params.limits, physical_size{frame.cx, frame.cy});
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (params.center) {
    x = p.outer.x;
    y = p.outer.y;
  }
  const std::wstring title = to_wide(params.title);
  m_requested_outer = SIZE{p.outer.width, p.outer.height};
  m_hwnd.reset(CreateWindowExW(kWindowExStyle, kWindowClass, title.c_str(), kWindowStyle, x, y,
                               p.outer.width, p.outer.height, nullptr, nullptr, this_module(),
                               this));
  if (!m_hwnd)
    return fail("cannot create the window: " + os_error_text(GetLastError()));
  // The size asked at creation is clamped by the system's default maximum
  // tracking size before this window's own limits can answer (the first
  // WM_GETMINMAXINFO precedes WM_NCCREATE); set it again now that they do.
  RECT placed{};
  GetWindowRect(m_hwnd.get(), &placed);
  if (placed.right - placed.left != p.outer.width || placed.bottom - placed.top != p.outer.height) {
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (!params.center)
      flags |= SWP_NOMOVE;
    SetWindowPos(m_hwnd.get(), nullptr, p.outer.x, p.outer.y, p.outer.width, p.outer.height, flags);
  }
  if (params.icon != nullptr) {
    m_icon = make_icon(*params.icon);
    if (m_icon) {
      SendMessageW(m_hwnd.get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon.get()));
      SendMessageW(m_hwnd.get(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon.get()));
    }
  }
  ShowWindow(m_hwnd.get(), SW_SHOW);
  SetForegroundWindow(m_hwnd.get());
  SetFocus(m_hwnd.get());

  if (environment == nullptr) {
    // The engine is missing: tell the user, then fail the creation.
    show_missing_engine_dialog();
    m_sink_live = false;
    m_hwnd.reset();
    return fail("the web engine is not installed");
  }
  web_view_params view;
  view.parent = m_hwnd.get();
  view.initial_url = params.url;
  view.document_start_scripts = params.top_level_scripts;
  std::optional<result<std::unique_ptr<web_view>>> outcome;
  environment->create_web_view(view, *this, [&outcome](result<std::unique_ptr<web_view>> r) {
    outcome.emplace(std::move(r));
  });
  m_creating_view = true;
  auto created = wait_for(outcome, "the web view");
  m_creating_view = false;
  if (created && !m_hwnd) {
    // The window went while the engine created its view.
    return fail("window destroyed");
  }
  if (!created) {
    m_sink_live = false;
    m_hwnd.reset();
    return fail("cannot create the web view: " + created.error().message);
  }
  m_view = std::move(*created);
  resize_view();
  // The window was focused on creation: the page takes the focus now.
  if (GetFocus() == m_hwnd.get())
    (void)m_view->focus();
  // A close asked for while the engine created the view goes through now,
  // so the window is created and then closed as the user wanted.
  if (m_close_deferred)
    PostMessageW(m_hwnd.get(), WM_CLOSE, 0, 0);
  return {};
}

void win32_window::on_page_message(std::string source_origin, std::string text,
                                   std::uint64_t document) {
  const auto message = read_transport_message(text);
  if (!message)
    return;
  auto reply = [this, id = std::string(message->id), document](bool ok, std::string payload) {
    // An answer for a page that has gone is not given to the next one.
    if (!m_view || m_view->document() != document)
      return;
    nlohmann::json answer{{"id", id}, {"ok", ok}};
    if (ok) {
      auto value = nlohmann::json::parse(payload, nullptr, false);
      answer["payload"] = value.is_discarded() ? nlohmann::json() : std::move(value);
    } else {
      answer["payload"] = std::move(payload);
    }
    (void)m_view->post_to_page(answer.dump());
  };
  // The size and the calls in flight are known without reading the body.
  if (message->too_large) {
    reply(false, kBridgeTooLarge);
    return;
  }
  auto slot = m_bridge_slots.take();
  if (!slot) {
    reply(false, kBridgeTooManyCalls);
    return;
  }
  text.erase(0, message->body_at);
  // Held until the call is answered or dropped.
  auto held = std::make_shared<bridge_call_slots::slot>(std::move(*slot));
  m_sink.on_bridge_request({std::move(source_origin), std::move(text)},
                           [reply = std::move(reply), held](bool ok, std::string payload) {
                             reply(ok, std::move(payload));
                           });
}

LRESULT CALLBACK win32_window::procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<win32_window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr)
    return DefWindowProcW(hwnd, msg, w, l);
  if (msg == WM_DESTROY) {
    // The engine's controller is closed while its child window still exists.
    self->m_view.reset();
    return DefWindowProcW(hwnd, msg, w, l);
  }
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // The system is destroying the window: it is no longer ours to destroy.
    static_cast<void>(self->m_hwnd.release());
    self->m_view.reset();
    if (self->m_sink_live) {
      self->m_sink_live = false;
      self->m_sink.on_destroyed();
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }
  return self->handle(hwnd, msg, w, l);
}

LRESULT win32_window::handle(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept {
  switch (msg) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(l);
      const unsigned dpi = window_dpi(hwnd);
      const double scale = dpi / 96.0;
      const SIZE frame = frame_size(kWindowStyle, kWindowExStyle, dpi);
      if (m_limits.min) {
        info->ptMinTrackSize.x = to_physical(m_limits.min->width, scale) + frame.cx;
        info->ptMinTrackSize.y = to_physical(m_limits.min->height, scale) + frame.cy;
      }
      if (m_limits.max) {
        info->ptMaxTrackSize.x = to_physical(m_limits.max->width, scale) + frame.cx;
        info->ptMaxTrackSize.y = to_physical(m_limits.max->height, scale) + frame.cy;
      } else {
        // No maximum: the size asked at creation may exceed the screen.
        info->ptMaxTrackSize.x = std::max(info->ptMaxTrackSize.x, m_requested_outer.cx);
        info->ptMaxTrackSize.y = std::max(info->ptMaxTrackSize.y, m_requested_outer.cy);
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (m_view) {
        // A minimised window's page is hidden, so the engine can idle.
        m_view->set_visible(w != SIZE_MINIMIZED);
        if (w != SIZE_MINIMIZED)
          resize_view();
      }
      return 0;
    case WM_MOVE:
      if (m_view)
        m_view->parent_moved();
      return 0;
    case WM_SETFOCUS:
      // Activated again (Alt+Tab, a click on the frame), the window gets the
      // focus from WM_ACTIVATE's default handling, where typing does nothing:
      // it belongs in the page. A minimised window keeps it until restored.
      if (m_view && !IsIconic(hwnd))
        (void)m_view->focus();
      return 0;
    case WM_CLOSE:
      if (m_creating_view) {
        m_close_deferred = true;
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

}  // namespace

std::optional<transport_message> read_transport_message(std::string_view text) noexcept {
  const std::size_t end = text.substr(0, kMaxTransportId + 1).find('\n');
  if (end == std::string_view::npos || end == 0)
    return std::nullopt;
  const std::string_view id = text.substr(0, end);
  for (const char c : id) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f') && c != '-')
      return std::nullopt;
  }
  return transport_message{id, end + 1, text.size() - (end + 1) > kMaxBridgeBody};
}

std::unique_ptr<backend> make_backend(std::shared_ptr<engine_loader> loader) {
  return std::make_unique<win32_backend>(std::move(loader));
}

}  // namespace quenfold::shell::win32
