// A stand-in for the web engine's loader library, for the end-to-end test
// executables: it exports the loader's two functions and answers with COM
// objects implementing the engine's interfaces (methods the program does not
// use answer E_NOTIMPL). It renders nothing; it writes every call, one line
// each, to the file named by QUENFOLD_ENGINE_RECORD.
//
// Each controller shows a child window of class `quenfold-standin-page` in
// its parent; the keyboard focus moves there on MoveFocus. A test drives
// "page" events by WM_COPYDATA to that window (dwData is the form):
//   1 "source\nname\nargs"  a bridge call as the page-side transport sends it
//                           (key read from the start-up scripts), raised as
//                           a web message from a document at `source`;
//                           answers the call's id
//   2 "source\ntext"        `text` as a web message from `source`
//   3 "address"             a resource request, through the filters
//   4 "kind"                a process failure of that kind (a number), raised
//                           from the message loop; kind 0 (the browser
//                           process exited) also closes the view and its
//                           environment for good, as the engine does
//   5 "hold" / "release"    navigations stay in flight until released
//     / "fail"              (or the one in flight fails: the connection
//                           aborted)
//   6 "reload" / "back" / "forward" / "go ADDRESS"
//                           the engine's own reload (its key or menu), a
//                           history step, or the page navigating itself
//   7 as 1                  a bridge call, then at once the page's own
//                           navigation to another document commits
//   8 "hang ms" / "wake"    the renderer is busy: "unresponsive" is raised
//                           every `ms` until it wakes or the page is
//                           reloaded or left
//   9 as 1                  the page's own navigation to another document
//                           commits first, then the old document's call
//                           arrives (as a message in flight can)
// A navigation the program lets start is recorded "request ADDRESS" (where a
// real engine sends its request); one it cancels "refused ADDRESS".
// The environment:
//   QUENFOLD_STANDIN_PRESENCE=empty|fail   the presence check succeeds with an
//                                          empty version, or fails
//   QUENFOLD_STANDIN_SLOW_CONTROLLER       controller creation takes a second
//   QUENFOLD_STANDIN_FAIL=step             one step fails as the engine's can:
//     environment-sync   environment creation refused at once (the loader
//                        does this when no runtime can be used), no completion
//     environment-async  environment creation completes with an error
//     controller         controller creation completes with an error
//     script             the start-up script's registration completes with an
//                        error
//     navigate           Navigate is refused
//   QUENFOLD_STANDIN_FOLDER_HELD=n         after the browser process exited,
//                                          the next n environments fail while
//                                          the old process holds the folder
// Each bridge call's id (as the transport script makes it: the document's
// prefix, "-" and the call's number in the document) is recorded as
// "bridge-call <id>". Answers to the page are recorded "to-page TEXT"; as the
// transport script does, an answer whose id is one of the current document's
// calls waiting settles it ("settled <id>"), any other is ignored.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/win32/com_object.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"
#include "webview2/unimplemented.h"

namespace quenfold::shell::win32 {
namespace {

using webview2::unimplemented;

class recorder {
 public:
  recorder() {
    wchar_t path[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QUENFOLD_ENGINE_RECORD", path, MAX_PATH) > 0)
      m_file = _wfopen(path, L"ab");
  }
  ~recorder() {
    if (m_file != nullptr)
      std::fclose(m_file);
  }
  recorder(const recorder&) = delete;
  recorder& operator=(const recorder&) = delete;

  void line(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (m_file == nullptr)
      return;
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
  }

 private:
  std::mutex m_mutex;
  std::FILE* m_file = nullptr;
};

recorder& log() {
  static recorder r;
  return r;
}

std::string narrow(LPCWSTR text) {
  return text == nullptr ? std::string("<null>") : to_utf8(text);
}

std::string take(LPWSTR raw) {
  const unique_co_task<wchar_t> owned(raw);
  return raw == nullptr ? std::string("<null>") : to_utf8(raw);
}

// Every method of I unimplemented but IUnknown's, which the binding's own
// reference counting and QueryInterface answer.
template <class I>
using object = unimplemented<I, com_object<I>>;

template <class T, class... Args>
com_ptr<T> make(Args&&... args) {
  return com_ptr<T>::adopt(new T(std::forward<Args>(args)...));
}

std::wstring setting(const wchar_t* name) {
  wchar_t value[64] = {};
  GetEnvironmentVariableW(name, value, 64);
  return value;
}

// QUENFOLD_STANDIN_FAIL names `step`.
bool fails(std::wstring_view step) {
  return setting(L"QUENFOLD_STANDIN_FAIL") == step;
}

// What the engine answers on an object whose browser process has gone.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The browser process: a new one with each environment after an exit.
struct browser_state {
  int generation = 0;   // raised when the browser process exits
  int folder_held = 0;  // environments still refused after the exit
};
browser_state& browser() {
  static browser_state b;
  return b;
}

// Work done later from the message loop, as the engine completes its calls.
class task_queue {
 public:
  static task_queue& get() {
    static task_queue q;
    return q;
  }
  void post(std::function<void()> task) {
    m_tasks.push_back(std::move(task));
    PostMessageW(m_window.get(), WM_APP, 0, 0);
  }
  void post_after(UINT ms, std::function<void()> task) {
    const UINT_PTR id = ++m_next_timer;
    m_timed.emplace_back(id, std::move(task));
    SetTimer(m_window.get(), id, ms, nullptr);
  }

 private:
  task_queue() {
    WNDCLASSEXW c{};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = &task_queue::procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"quenfold-standin-tasks";
    RegisterClassExW(&c);
    m_window.reset(CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   c.hInstance, nullptr));
  }
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept {
    if (msg == WM_APP) {
      auto& q = get();
      while (!q.m_tasks.empty()) {
        auto task = std::move(q.m_tasks.front());
        q.m_tasks.pop_front();
        task();
      }
      return 0;
    }
    if (msg == WM_TIMER) {
      KillTimer(hwnd, w);
      auto& q = get();
      for (auto it = q.m_timed.begin(); it != q.m_timed.end(); ++it) {
        if (it->first == w) {
          auto task = std::move(it->second);
          q.m_timed.erase(it);
          task();
          break;
        }
      }
      return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }

  std::deque<std::function<void()>> m_tasks;
  std::deque<std::pair<UINT_PTR, std::function<void()>>> m_timed;
  UINT_PTR m_next_timer = 0;
  unique_window m_window;
};

// Registered event handlers of one kind.
template <class H>
class handlers {
 public:
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr)
      return E_POINTER;
    token->value = ++m_next;
    m_list.emplace_back(token->value, com_ptr<H>::retain(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(m_list, [&](const auto& e) { return e.first == token.value; });
    return S_OK;
  }
  template <class... Args>
  void raise(Args... args) {
    const auto snapshot = m_list;
    for (const auto& [token, h] : snapshot)
      h->Invoke(args...);
  }

 private:
  std::vector<std::pair<INT64, com_ptr<H>>> m_list;
  INT64 m_next = 0;
};

// add_<Event> and remove_<Event> of an engine interface, over the handlers
// registered in `list` (a handlers<ICoreWebView2<Event>EventHandler>).
#define QUENFOLD_STANDIN_EVENT(Event, list)                                          \
  HRESULT STDMETHODCALLTYPE add_##Event(ICoreWebView2##Event##EventHandler* handler, \
                                        EventRegistrationToken* token) override {    \
    return (list).add(handler, token);                                               \
  }                                                                                  \
  HRESULT STDMETHODCALLTYPE remove_##Event(EventRegistrationToken token) override {  \
    return (list).remove(token);                                                     \
  }

// --- event arguments ------------------------------------------------------------

class message_args final : public object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  message_args(std::wstring source, std::wstring text)
      : m_source(std::move(source)), m_text(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    return co_task_copy(m_source, value);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    return co_task_copy(m_text, value);
  }

 private:
  std::wstring m_source;
  std::wstring m_text;
};

class settings final : public object<ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) override {
    return *enabled = m_devtools, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    log().line("settings devtools=" + std::to_string(enabled));
    m_devtools = enabled;
    return S_OK;
  }

 private:
  BOOL m_devtools = TRUE;  // the engine's default
};

class starting_args final : public object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  starting_args(UINT64 id, std::wstring uri) : m_id(id), m_uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_task_copy(m_uri, uri); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = m_id, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return *value = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return *value = FALSE, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return *value = m_cancel, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return m_cancel = value, S_OK; }
  bool cancelled() const { return m_cancel != FALSE; }

 private:
  UINT64 m_id;
  std::wstring m_uri;
  BOOL m_cancel = FALSE;
};

class loading_args final : public object<ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit loading_args(UINT64 id) : m_id(id) {}
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = m_id, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return *value = FALSE, S_OK; }

 private:
  UINT64 m_id;
};

class completed_args final : public object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  // A failure is a cancellation unless `status` says otherwise.
  completed_args(
      UINT64 id, bool ok,
      COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)
      : m_id(id), m_ok(ok), m_status(status) {}
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = m_id, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    return *value = m_ok ? TRUE : FALSE, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = m_ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : m_status;
    return S_OK;
  }

 private:
  UINT64 m_id;
  bool m_ok;
  COREWEBVIEW2_WEB_ERROR_STATUS m_status;
};

class failed_args final : public object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit failed_args(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : m_kind(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return *kind = m_kind, S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

class resource_request final : public object<ICoreWebView2WebResourceRequest> {
 public:
  explicit resource_request(std::wstring uri) : m_uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_task_copy(m_uri, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return co_task_copy(L"GET", method);
  }

 private:
  std::wstring m_uri;
};

class resource_response final : public object<ICoreWebView2WebResourceResponse> {
 public:
  resource_response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : m_content(com_ptr<IStream>::retain(content)),
        m_status(status),
        m_reason(std::move(reason)),
        m_headers(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    return *status = m_status, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return co_task_copy(m_reason, reason);
  }

  // "status reason|headers (CR LF as |)|body".
  std::string describe() const {
    std::string body;
    if (m_content) {
      LARGE_INTEGER zero{};
      m_content->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(m_content->Read(buffer, sizeof(buffer), &got)) && got > 0)
        body.append(buffer, got);
    }
    std::string headers = to_utf8(m_headers);
    for (std::size_t at = 0; (at = headers.find("\r\n", at)) != std::string::npos;)
      headers.replace(at, 2, "|");
    return std::to_string(m_status) + " " + to_utf8(m_reason) + "|" + headers + "|" + body;
  }

 private:
  com_ptr<IStream> m_content;
  int m_status;
  std::wstring m_reason;
  std::wstring m_headers;
};

class resource_args final : public object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit resource_args(com_ptr<ICoreWebView2WebResourceRequest> request)
      : m_request(std::move(request)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (request == nullptr)
      return E_POINTER;
    m_request->AddRef();
    *request = m_request.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    m_response = com_ptr<ICoreWebView2WebResourceResponse>::retain(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
    return *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, S_OK;
  }
  const resource_response* response() const {
    // Responses come only from this runtime's environment.
    return static_cast<const resource_response*>(m_response.get());
  }

 private:
  com_ptr<ICoreWebView2WebResourceRequest> m_request;
  com_ptr<ICoreWebView2WebResourceResponse> m_response;
};

// --- the web view -----------------------------------------------------------------

// "*" matches any run of characters.
bool wildcard(std::wstring_view pattern, std::wstring_view text) {
  const auto star = pattern.find(L'*');
  if (star == std::wstring_view::npos)
    return pattern == text;
  if (!text.starts_with(pattern.substr(0, star)))
    return false;
  const auto rest = pattern.substr(star + 1);
  for (std::size_t at = star; at <= text.size(); ++at) {
    if (wildcard(rest, text.substr(at)))
      return true;
  }
  return false;
}

class view final : public object<ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (m_closed || fails(L"navigate")) {
      log().line("navigate-refused " + narrow(uri));
      return m_closed ? kClosed : E_INVALIDARG;
    }
    log().line("navigate " + narrow(uri));
    start(uri == nullptr ? L"" : uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (m_closed)
      return kClosed;
    log().line("navigate-to-string " + narrow(html));
    start(L"about:blank");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (m_closed)
      return kClosed;
    log().line("reload");
    wake();  // the busy renderer is replaced
    if (m_at >= 0)
      start(m_history[static_cast<std::size_t>(m_at)], m_at);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return step(-1); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return step(1); }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override {
    return *can = m_at > 0 ? TRUE : FALSE, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override {
    return *can = m_at + 1 < static_cast<int>(m_history.size()) ? TRUE : FALSE, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return co_task_copy(m_source, uri); }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (out == nullptr)
      return E_POINTER;
    if (m_closed)
      return kClosed;
    if (!m_settings)
      m_settings = make<settings>();
    m_settings->AddRef();
    *out = m_settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (m_closed)
      return kClosed;
    const std::string text = script == nullptr ? "" : to_utf8(script);
    log().line("add-script " +
               nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    m_scripts.push_back(text);
    auto held =
        com_ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(handler);
    const std::wstring id = std::to_wstring(m_scripts.size());
    const bool refused = fails(L"script");
    task_queue::get().post([held, id, refused] {
      if (held)
        held->Invoke(refused ? E_FAIL : S_OK, refused ? nullptr : id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (m_closed)
      return kClosed;
    log().line("to-page " + narrow(text));
    const auto answer = nlohmann::json::parse(narrow(text), nullptr, false);
    if (answer.is_object() && answer.contains("id") && answer["id"].is_string() &&
        m_waiting.erase(answer["id"].get<std::string>()) == 1)
      log().line("settled " + answer["id"].get<std::string>());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (m_closed)
      return kClosed;
    log().line("filter " + narrow(uri) + " " + std::to_string(static_cast<int>(context)));
    m_filters.emplace_back(uri == nullptr ? L"" : uri);
    return S_OK;
  }

  QUENFOLD_STANDIN_EVENT(WebMessageReceived, m_messages)
  QUENFOLD_STANDIN_EVENT(WebResourceRequested, m_resources)
  QUENFOLD_STANDIN_EVENT(ProcessFailed, m_failures)
  QUENFOLD_STANDIN_EVENT(NavigationStarting, m_starting)
  QUENFOLD_STANDIN_EVENT(ContentLoading, m_loading)
  QUENFOLD_STANDIN_EVENT(NavigationCompleted, m_completed)

  // Called with the page window that the controller closes when the browser
  // process exits.
  void on_browser_exit(std::function<void()> close_page) { m_close_page = std::move(close_page); }

  // A page event from the test (see the top of the file).
  LRESULT deliver(ULONG_PTR form, const std::string& text) {
    const auto self = com_ptr<view>::retain(this);  // handlers may let go of it
    if (m_closed)
      return 0;
    switch (form) {
      case 1:
        return bridge_call(text);
      case 2: {
        const auto end = text.find('\n');
        if (end == std::string::npos)
          return 0;
        message(text.substr(0, end), text.substr(end + 1));
        return 1;
      }
      case 3:
        return resource(text);
      case 4: {
        const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::stoi(text));
        task_queue::get().post([self, kind] { self->fail(kind); });
        return 1;
      }
      case 5:
        if (text == "fail") {
          if (!m_current)
            return 0;
          const navigation failed = *m_current;
          m_current.reset();
          auto done = make<completed_args>(failed.id, false,
                                           COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
          m_completed.raise(static_cast<ICoreWebView2*>(this), done.get());
          return 1;
        }
        m_hold = text == "hold";
        if (!m_hold && m_current)
          finish(*m_current, true);
        return 1;
      case 7: {
        const LRESULT id = bridge_call(text);
        if (id != 0)
          page_navigated();
        return id;
      }
      case 9:
        return bridge_call(text, true);
      case 8:
        if (text.starts_with("hang ")) {
          hang(static_cast<UINT>(std::stoul(text.substr(5))));
          return 1;
        }
        wake();
        return 1;
      case 6:
        if (text == "reload")
          return SUCCEEDED(Reload()) ? 1 : 0;
        if (text == "back" || text == "forward")
          return step(text == "back" ? -1 : 1) == S_OK ? 1 : 0;
        if (text.starts_with("go ")) {
          start(to_wide(text.substr(3)));
          return 1;
        }
        return 0;
      default:
        return 0;
    }
  }

 private:
  struct navigation {
    UINT64 id;
    std::wstring uri;
    int entry = -1;  // the history entry it goes to; -1: a new one
  };

  // A process failure of `kind`, raised from the message loop.
  void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    log().line("process-failed " + std::to_string(static_cast<int>(kind)));
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // The view is closed for good; so is every object of this browser.
      m_closed = true;
      m_current.reset();
      wake();
      auto& b = browser();
      ++b.generation;
      b.folder_held = std::stoi("0" + to_utf8(setting(L"QUENFOLD_STANDIN_FOLDER_HELD")));
      if (m_close_page)
        std::exchange(m_close_page, nullptr)();
    }
    auto args = make<failed_args>(kind);
    m_failures.raise(static_cast<ICoreWebView2*>(this), args.get());
  }

  // The renderer stays busy: the engine reports it every `ms` until it wakes.
  void hang(UINT ms) {
    const int hung = ++m_hang;
    const auto self = com_ptr<view>::retain(this);
    auto repeat = std::make_shared<std::function<void()>>();
    *repeat = [self, hung, ms, repeat] {
      if (self->m_hang != hung || self->m_closed) {
        *repeat = nullptr;  // ends the cycle of the task holding itself
        return;
      }
      self->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
      task_queue::get().post_after(ms, *repeat);
    };
    task_queue::get().post_after(ms, *repeat);
  }
  void wake() { ++m_hang; }

  HRESULT step(int by) {
    const int to = m_at + by;
    if (m_at < 0 || to < 0 || to >= static_cast<int>(m_history.size()))
      return S_FALSE;
    log().line(by < 0 ? "back" : "forward");
    start(m_history[static_cast<std::size_t>(to)], to);
    return S_OK;
  }

  void start(std::wstring uri, int entry = -1) {
    wake();  // another document, another renderer
    const auto self = com_ptr<view>::retain(this);
    if (m_current) {
      // The engine cancels the navigation in flight and reports it later.
      log().line("cancelled " + to_utf8(m_current->uri));
      const navigation old = *m_current;
      m_current.reset();
      task_queue::get().post([self, old] {
        auto done = make<completed_args>(old.id, false);
        self->m_completed.raise(static_cast<ICoreWebView2*>(self.get()), done.get());
      });
    }
    const navigation n{++m_next_id, std::move(uri), entry};
    m_current = n;
    task_queue::get().post([self, n] {
      if (!self->m_current || self->m_current->id != n.id)
        return;
      auto args = make<starting_args>(n.id, n.uri);
      self->m_starting.raise(static_cast<ICoreWebView2*>(self.get()), args.get());
      if (args->cancelled()) {
        // Nothing is requested; the navigation completes as cancelled.
        log().line("refused " + to_utf8(n.uri));
        if (self->m_current && self->m_current->id == n.id) {
          self->m_current.reset();
          auto done = make<completed_args>(n.id, false);
          self->m_completed.raise(static_cast<ICoreWebView2*>(self.get()), done.get());
        }
        return;
      }
      log().line("request " + to_utf8(n.uri));
      if (!self->m_hold)
        self->finish(n, false);
    });
  }
  // Commits and completes `n` unless another navigation replaced it.
  void finish(const navigation& n, bool now) {
    auto complete = [self = com_ptr<view>::retain(this), n] { self->committed(n); };
    if (now)
      complete();
    else
      task_queue::get().post(complete);
  }
  void committed(const navigation& n) {
    if (m_closed || !m_current || m_current->id != n.id)
      return;
    m_current.reset();
    ++m_document;
    // The new document's transport starts afresh.
    m_next_call = 0;
    m_waiting.clear();
    m_source = n.uri;
    if (n.entry >= 0) {
      m_at = n.entry;
    } else {
      m_history.resize(m_at < 0 ? 0 : static_cast<std::size_t>(m_at) + 1);
      m_history.push_back(n.uri);
      m_at = static_cast<int>(m_history.size()) - 1;
    }
    log().line("committed " + to_utf8(n.uri));
    auto loading = make<loading_args>(n.id);
    m_loading.raise(static_cast<ICoreWebView2*>(this), loading.get());
    auto done = make<completed_args>(n.id, true);
    m_completed.raise(static_cast<ICoreWebView2*>(this), done.get());
  }

  // The page's own navigation (a link, a script) commits another document.
  void page_navigated() {
    const navigation n{++m_next_id, m_source};
    log().line("page-navigated");
    auto args = make<starting_args>(n.id, n.uri);
    m_starting.raise(static_cast<ICoreWebView2*>(this), args.get());
    m_current = n;
    committed(n);
  }

  // The current document's random prefix; here one of its own for each.
  std::string document_prefix() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>((m_document + 1) * 0x9e3779b97f4a7c15ULL));
    return text;
  }

  void message(const std::string& source, const std::string& text) {
    auto args = make<message_args>(to_wide(source), to_wide(text));
    m_messages.raise(static_cast<ICoreWebView2*>(this), args.get());
  }

  // The bridge key as page script sees it: the string literal the bridge's
  // start-up script assigns to `key`.
  std::string bridge_key() const {
    constexpr std::string_view kMarker = "var key = ";
    for (const auto& script : m_scripts) {
      const auto at = script.find(kMarker);
      if (at == std::string::npos)
        continue;
      const auto start = at + kMarker.size();
      const auto end = script.find(';', start);
      auto literal = nlohmann::json::parse(script.substr(start, end - start), nullptr, false);
      if (literal.is_string())
        return literal.get<std::string>();
    }
    return {};
  }

  // The call of form 1, or of form 9 when `late`.
  LRESULT bridge_call(const std::string& text, bool late = false) {
    const auto source_end = text.find('\n');
    if (source_end == std::string::npos)
      return 0;
    const std::string rest = text.substr(source_end + 1);
    const auto name_end = rest.find('\n');
    auto args = nlohmann::json::parse(
        name_end == std::string::npos ? std::string("{}") : rest.substr(name_end + 1), nullptr,
        false);
    if (args.is_discarded())
      return 0;
    const nlohmann::json body{
        {"key", bridge_key()}, {"name", rest.substr(0, name_end)}, {"args", args}};
    const long number = ++m_next_call;
    const std::string id = document_prefix() + "-" + std::to_string(number);
    log().line("bridge-call " + id);
    m_waiting.insert(id);
    if (late)
      page_navigated();
    // As the transport script posts it: the id, a line break, the body.
    message(text.substr(0, source_end),
            id + "\n" + body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return number;
  }

  LRESULT resource(const std::string& address) {
    const std::wstring uri = to_wide(address);
    bool matched = false;
    for (const auto& f : m_filters)
      matched = matched || wildcard(f, uri);
    if (!matched) {
      log().line("unfiltered " + address);
      return 0;
    }
    auto args = make<resource_args>(
        com_ptr<ICoreWebView2WebResourceRequest>::adopt(new resource_request(uri)));
    m_resources.raise(static_cast<ICoreWebView2*>(this), args.get());
    const auto* response = args->response();
    log().line("response " + (response == nullptr ? std::string("<none>") : response->describe()));
    return response == nullptr ? 0 : 1;
  }

  std::vector<std::string> m_scripts;
  std::vector<std::wstring> m_filters;
  std::wstring m_source;
  std::vector<std::wstring> m_history;  // committed top-level addresses
  int m_at = -1;                        // the entry shown
  std::optional<navigation> m_current;
  UINT64 m_next_id = 0;
  long m_next_call = 0;
  std::uint64_t m_document = 0;     // documents committed so far
  std::set<std::string> m_waiting;  // the current document's calls not yet settled
  bool m_hold = false;
  bool m_closed = false;  // the browser process exited
  int m_hang = 0;         // raised by each wake; a busy renderer's ticks check it
  com_ptr<settings> m_settings;
  std::function<void()> m_close_page;
  handlers<ICoreWebView2WebMessageReceivedEventHandler> m_messages;
  handlers<ICoreWebView2WebResourceRequestedEventHandler> m_resources;
  handlers<ICoreWebView2ProcessFailedEventHandler> m_failures;
  handlers<ICoreWebView2NavigationStartingEventHandler> m_starting;
  handlers<ICoreWebView2ContentLoadingEventHandler> m_loading;
  handlers<ICoreWebView2NavigationCompletedEventHandler> m_completed;
};
#undef QUENFOLD_STANDIN_EVENT

constexpr wchar_t kPageClass[] = L"quenfold-standin-page";

class controller final : public object<ICoreWebView2Controller> {
 public:
  explicit controller(HWND parent) : m_view(make<view>()), m_browser(browser().generation) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = &controller::procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = kPageClass;
    RegisterClassExW(&c);
    m_page.reset(CreateWindowExW(0, kPageClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                                 nullptr, c.hInstance, m_view.get()));
    // The engine's child window goes with its browser process.
    m_view->on_browser_exit([page = m_page.get()] { DestroyWindow(page); });
  }
  ~controller() override {
    m_view->on_browser_exit(nullptr);
    if (IsWindow(m_page.get()))
      return;
    (void)m_page.release();  // already gone with the browser process
  }
  controller(const controller&) = delete;
  controller& operator=(const controller&) = delete;

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (out == nullptr)
      return E_POINTER;
    m_view->AddRef();
    *out = m_view.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    log().line("bounds " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
               std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    m_bounds = r;
    MoveWindow(m_page.get(), r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override { return *r = m_bounds, S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    log().line(std::string("visible ") + (visible ? "1" : "0"));
    ShowWindow(m_page.get(), visible ? SW_SHOW : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log().line("move-focus " + std::to_string(static_cast<int>(reason)));
    SetFocus(m_page.get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    log().line("parent-moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // The engine's own window should still be there to be closed with it.
    const bool page = IsWindow(m_page.get()) != FALSE;
    log().line(page ? "close" : "close after its window went");
    if (page)
      m_page.reset();
    else
      (void)m_page.release();
    return S_OK;
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept {
    if (msg == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (msg == WM_COPYDATA) {
      auto* target = reinterpret_cast<view*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
      if (target == nullptr || data == nullptr)
        return 0;
      return target->deliver(data->dwData,
                             std::string(static_cast<const char*>(data->lpData), data->cbData));
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }

  com_ptr<view> m_view;
  unique_window m_page;
  RECT m_bounds{};
  int m_browser;
};

std::string class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return to_utf8(name);
}

class environment final : public object<ICoreWebView2Environment> {
 public:
  environment() { log().line("env created"); }
  ~environment() override { log().line("env released"); }
  environment(const environment&) = delete;
  environment& operator=(const environment&) = delete;

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    log().line("controller parent=" + class_of(parent));
    if (m_browser != browser().generation)
      return kClosed;
    auto held = com_ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
    const bool refused = fails(L"controller");
    auto complete = [held, parent, refused] {
      if (refused) {
        held->Invoke(E_FAIL, nullptr);
        return;
      }
      auto c = make<controller>(parent);
      held->Invoke(S_OK, c.get());
    };
    // QUENFOLD_STANDIN_SLOW_CONTROLLER: the controller takes a second.
    if (GetEnvironmentVariableW(L"QUENFOLD_STANDIN_SLOW_CONTROLLER", nullptr, 0) > 0)
      task_queue::get().post_after(1000, complete);
    else
      task_queue::get().post(complete);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    if (out == nullptr)
      return E_POINTER;
    *out = new resource_response(content, status, reason == nullptr ? L"" : reason,
                                 headers == nullptr ? L"" : headers);
    return S_OK;
  }

 private:
  int m_browser = browser().generation;
};

std::string option(ICoreWebView2EnvironmentOptions* o,
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR raw = nullptr;
  if (FAILED((o->*get)(&raw)))
    return "<failed>";
  return take(raw);
}

void record_options(ICoreWebView2EnvironmentOptions* o) {
  if (o == nullptr) {
    log().line("env options=<null>");
    return;
  }
  log().line("env arguments=" +
             option(o, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments));
  log().line("env language=" + option(o, &ICoreWebView2EnvironmentOptions::get_Language));
  log().line("env version=" +
             option(o, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion));
  com_ptr<ICoreWebView2EnvironmentOptions4> four;
  o->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions4),
                    reinterpret_cast<void**>(four.put()));
  if (!four)
    return;
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  if (FAILED(four->GetCustomSchemeRegistrations(&count, &list)))
    return;
  const unique_co_task<ICoreWebView2CustomSchemeRegistration*> owned(list);
  for (UINT32 i = 0; i < count; ++i) {
    const auto scheme = com_ptr<ICoreWebView2CustomSchemeRegistration>::adopt(list[i]);
    LPWSTR name = nullptr;
    BOOL secure = FALSE;
    BOOL authority = FALSE;
    UINT32 origins = 99;
    LPWSTR* origin_list = nullptr;
    scheme->get_SchemeName(&name);
    scheme->get_TreatAsSecure(&secure);
    scheme->get_HasAuthorityComponent(&authority);
    scheme->GetAllowedOrigins(&origins, &origin_list);
    CoTaskMemFree(origin_list);
    log().line("env scheme=" + take(name) + " secure=" + std::to_string(secure) +
               " authority=" + std::to_string(authority) + " origins=" + std::to_string(origins));
  }
}

std::wstring presence_mode() {
  wchar_t mode[32] = {};
  GetEnvironmentVariableW(L"QUENFOLD_STANDIN_PRESENCE", mode, 32);
  return mode;
}

}  // namespace
}  // namespace quenfold::shell::win32

using namespace quenfold::shell::win32;  // NOLINT: the exports live at global scope

// The loader's exports (named in standin_runtime.def).
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
  log().line("presence-check folder=" + narrow(folder));
  if (version == nullptr)
    return E_POINTER;
  *version = nullptr;
  const std::wstring mode = presence_mode();
  if (mode == L"fail")
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return co_task_copy(mode == L"empty" ? L"" : L"145.0.3800.47 stand-in", version);
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  log().line("env browser-folder=" + narrow(browser_folder));
  log().line("env folder=" + narrow(data_folder));
  record_options(options);
  if (handler == nullptr)
    return E_POINTER;
  // The loader refuses at once, without a completion, when no runtime can be
  // used.
  if (fails(L"environment-sync"))
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto held = com_ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler);
  auto& b = browser();
  if (fails(L"environment-async") || b.folder_held > 0) {
    if (b.folder_held > 0) {
      --b.folder_held;
      log().line("env refused: the folder is held");
    }
    task_queue::get().post(
        [held] { held->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr); });
    return S_OK;
  }
  task_queue::get().post([held] {
    auto env = make<environment>();
    held->Invoke(S_OK, env.get());
  });
  return S_OK;
}
