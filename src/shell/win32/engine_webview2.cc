// The binding from engine.h to the system web engine through its loader
// library: the presence check, the environment with the program's options
// and its local scheme, and web views over the engine's controller.
#include <windows.h>

#include <shlwapi.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/error_pages.h"
#include "shell/core/navigation_queue.h"
#include "shell/core/restart_budget.h"
#include "shell/win32/com_object.h"
#include "shell/win32/engine.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"
#include "web/url.h"
#include "webview2/uuids.h"

namespace quenfold::shell::win32 {
namespace {

using version_fn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using create_fn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string hresult_text(HRESULT hr) {
  return os_error_text(static_cast<DWORD>(hr));
}

// A string the engine returned, freed here.
std::wstring take_string(LPWSTR raw) {
  const unique_co_task<wchar_t> owned(raw);
  return raw == nullptr ? std::wstring() : std::wstring(raw);
}

// Each start-up script runs in every frame of the engine; this keeps it to
// the top-level document.
std::string top_frame_only(const std::string& script) {
  return "(function () {\nif (window !== window.top) return;\n" + script + "\n})();\n";
}

// The scheme of the local origin registered with the engine: a standard
// scheme with an authority, treated as secure, requested only by itself.
class scheme_registration final : public com_object<ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit scheme_registration(std::wstring scheme) : m_scheme(std::move(scheme)) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return co_task_copy(m_scheme, name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    return value == nullptr ? E_POINTER : (*value = TRUE, S_OK);
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL /*value*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr)
      return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 /*count*/, LPCWSTR* /*origins*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    return value == nullptr ? E_POINTER : (*value = TRUE, S_OK);
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL /*value*/) override { return E_NOTIMPL; }

 private:
  std::wstring m_scheme;
};

// The options the environment is created with; the engine reads them
// through the getters (and may set none of them).
class environment_options final
    : public com_object<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  explicit environment_options(const engine_options& o)
      : m_arguments(o.additional_browser_arguments),
        m_language(o.language),
        m_version(o.target_compatible_browser_version) {
    const auto end = o.local_origin.find("://");
    if (end != std::string::npos && end > 0) {
      m_schemes.push_back(make_com<ICoreWebView2CustomSchemeRegistration, scheme_registration>(
          to_wide(o.local_origin.substr(0, end))));
    }
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_task_copy(m_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return assign(m_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return co_task_copy(m_language, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    return assign(m_language, value);
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_task_copy(m_version, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return assign(m_version, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    return allow == nullptr ? E_POINTER : (*allow = m_single_sign_on, S_OK);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    m_single_sign_on = allow;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr)
      return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (m_schemes.empty())
      return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(m_schemes.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (list == nullptr)
      return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < m_schemes.size(); ++i) {
      list[i] = m_schemes[i].get();
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(m_schemes.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    if (count > 0 && registrations == nullptr)
      return E_POINTER;
    std::vector<com_ptr<ICoreWebView2CustomSchemeRegistration>> schemes;
    for (UINT32 i = 0; i < count; ++i)
      schemes.push_back(com_ptr<ICoreWebView2CustomSchemeRegistration>::retain(registrations[i]));
    m_schemes = std::move(schemes);
    return S_OK;
  }

 private:
  static HRESULT assign(std::wstring& field, LPCWSTR value) {
    field = value == nullptr ? L"" : value;
    return S_OK;
  }

  std::wstring m_arguments;
  std::wstring m_language;
  std::wstring m_version;
  BOOL m_single_sign_on = FALSE;
  std::vector<com_ptr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
};

// The loader library, kept loaded while any engine object lives.
using shared_library = std::shared_ptr<const unique_library>;

// One web view: the engine's controller in the parent's client area and its
// view, with the handlers the program needs.
class webview2_view final : public web_view {
 public:
  webview2_view(shared_library library, com_ptr<ICoreWebView2Environment> environment,
                com_ptr<ICoreWebView2Controller> controller, com_ptr<ICoreWebView2> view,
                web_view_events& events, std::string local_origin, std::string home)
      : m_library(std::move(library)),
        m_environment(std::move(environment)),
        m_controller(std::move(controller)),
        m_view(std::move(view)),
        m_events(events),
        m_local_origin(std::move(local_origin)),
        m_queue(std::move(home), navigation_queue::isolation::none,
                navigation_timeouts::from_environment()) {}
  ~webview2_view() override {
    timers().erase(m_timer.get());
    if (m_view) {
      m_view->remove_WebMessageReceived(m_message_token);
      m_view->remove_WebResourceRequested(m_resource_token);
      m_view->remove_ProcessFailed(m_failed_token);
      m_view->remove_NavigationStarting(m_starting_token);
      m_view->remove_ContentLoading(m_loading_token);
      m_view->remove_NavigationCompleted(m_completed_token);
    }
    if (m_controller)
      m_controller->Close();
  }
  webview2_view(const webview2_view&) = delete;
  webview2_view& operator=(const webview2_view&) = delete;

  // Sets the bounds and connects the handlers; the view is usable after it.
  result<void> connect(HWND parent);

  // The window's first navigation.
  result<void> start(std::string_view url) { return apply(m_queue.initial(std::string(url))); }
  result<void> navigate(std::string_view url) override {
    return apply(m_queue.navigate(std::string(url)));
  }
  result<void> post_to_page(std::string_view text) override {
    const HRESULT hr = m_view->PostWebMessageAsString(to_wide(text).c_str());
    if (FAILED(hr))
      return fail("cannot post to the page: " + hresult_text(hr));
    return {};
  }
  void set_bounds(const RECT& client) override { m_controller->put_Bounds(client); }
  void set_visible(bool visible) override { m_controller->put_IsVisible(visible ? TRUE : FALSE); }
  void parent_moved() override { m_controller->NotifyParentWindowPositionChanged(); }
  result<void> focus() override {
    const HRESULT hr = m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    if (FAILED(hr))
      return fail("cannot move the focus into the page: " + hresult_text(hr));
    return {};
  }

 private:
  // Carries out what the navigation queue asks: a navigation the engine
  // refuses is dropped with its error and the next one goes. One timer runs
  // the queue's current bound.
  result<void> apply(std::optional<navigation_queue::action> next) {
    result<void> outcome;
    while (next) {
      m_in_flight_id.reset();
      if (next->kind == navigation_queue::action_kind::show_stalled_page) {
        m_view->Stop();
        show_page(load_failure_page("The service did not answer in time.", next->address));
        break;
      }
      const std::string_view target = next->kind == navigation_queue::action_kind::load_blank
                                          ? navigation_queue::kBlank
                                          : std::string_view(next->address);
      const std::wstring address = to_wide(target);
      const HRESULT hr = m_view->Navigate(address.c_str());
      if (SUCCEEDED(hr))
        break;
      outcome = fail("cannot navigate: " + hresult_text(hr));
      next = m_queue.refused();
    }
    arm_timer();
    return outcome;
  }
  void show_page(const std::string& html) { m_view->NavigateToString(to_wide(html).c_str()); }
  void arm_timer() {
    const auto limit = m_queue.time_limit();
    if (limit && m_timer && m_timer_wait == limit->id)
      return;
    timers().erase(m_timer.get());
    m_timer.reset();
    m_timer_wait.reset();
    if (!limit)
      return;
    m_timer.reset(
        SetTimer(nullptr, 0, static_cast<UINT>(limit->after.count()), &webview2_view::on_timer));
    if (m_timer) {
      timers()[m_timer.get()] = this;
      m_timer_wait = limit->id;
    }
  }
  // The views by their running timer (thread timers carry no window).
  static std::map<UINT_PTR, webview2_view*>& timers() {
    static std::map<UINT_PTR, webview2_view*> views;
    return views;
  }
  static void CALLBACK on_timer(HWND /*hwnd*/, UINT /*msg*/, UINT_PTR id, DWORD /*time*/) {
    const auto it = timers().find(id);
    if (it == timers().end())
      return;
    webview2_view* self = it->second;
    // A thread timer repeats: this one is done.
    timers().erase(it);
    self->m_timer.reset();
    self->m_timer_wait.reset();
    (void)self->apply(self->m_queue.timed_out());
  }
  // The engine is about to start a top-level navigation; false cancels it.
  // Every navigation meets here (the engine's own reload keys and menu,
  // history steps, a page's script, our recovery's reload): a one-shot
  // address goes only by the queue's own load, anything else to it is
  // replaced by the start address.
  bool starting(UINT64 id, std::string uri) {
    auto verdict = m_queue.decide(uri);
    if (!verdict.allow) {
      m_replacement = std::move(verdict.instead);
      return false;
    }
    // The first one after the queue issued one is that one.
    if (!m_in_flight_id && m_queue.waiting_for_start()) {
      m_in_flight_id = id;
      m_in_flight_uri = std::move(uri);
      (void)apply(m_queue.started(m_in_flight_uri));
    }
    return true;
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
    if (one_shot && !cancelled && !m_queue.busy())
      show_page(load_failure_page("The service's answer cannot be shown.", m_queue.home()));
  }

  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_failed(ICoreWebView2ProcessFailedEventArgs* args);

  shared_library m_library;
  com_ptr<ICoreWebView2Environment> m_environment;
  com_ptr<ICoreWebView2Controller> m_controller;
  com_ptr<ICoreWebView2> m_view;
  web_view_events& m_events;
  std::string m_local_origin;
  EventRegistrationToken m_message_token{};
  EventRegistrationToken m_resource_token{};
  EventRegistrationToken m_failed_token{};
  EventRegistrationToken m_starting_token{};
  EventRegistrationToken m_loading_token{};
  EventRegistrationToken m_completed_token{};
  navigation_queue m_queue;
  // What replaces a navigation refused while the engine asked, loaded once
  // its handler has cancelled it.
  std::optional<navigation_queue::action> m_replacement;
  unique_thread_timer m_timer;
  std::optional<std::uint64_t> m_timer_wait;  // the queue's wait it runs for
  std::optional<UINT64> m_in_flight_id;       // known once the engine reports its start
  std::string m_in_flight_uri;
  restart_budget m_reloads;
};

result<void> webview2_view::connect(HWND parent) {
  RECT client{};
  GetClientRect(parent, &client);
  m_controller->put_Bounds(client);
  // A window minimised before its view existed keeps the view hidden.
  m_controller->put_IsVisible(IsIconic(parent) ? FALSE : TRUE);

  HRESULT hr = m_view->add_WebMessageReceived(
      make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_message(args);
          })
          .get(),
      &m_message_token);
  if (SUCCEEDED(hr)) {
    const std::wstring filter = to_wide(m_local_origin) + L"/*";
    hr = m_view->AddWebResourceRequestedFilter(filter.c_str(),
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (SUCCEEDED(hr)) {
    hr = m_view->add_WebResourceRequested(
        make_callback<ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              return on_resource(args);
            })
            .get(),
        &m_resource_token);
  }
  if (SUCCEEDED(hr)) {
    hr = m_view->add_ProcessFailed(
        make_callback<ICoreWebView2ProcessFailedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              return on_failed(args);
            })
            .get(),
        &m_failed_token);
  }
  if (SUCCEEDED(hr)) {
    hr = m_view->add_NavigationStarting(
        make_callback<ICoreWebView2NavigationStartingEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              UINT64 id = 0;
              LPWSTR raw = nullptr;
              if (args == nullptr || FAILED(args->get_NavigationId(&id)) ||
                  FAILED(args->get_Uri(&raw))) {
                return S_OK;
              }
              if (!starting(id, to_utf8(take_string(raw)))) {
                args->put_Cancel(TRUE);
                (void)apply(std::exchange(m_replacement, std::nullopt));
              }
              return S_OK;
            })
            .get(),
        &m_starting_token);
  }
  if (SUCCEEDED(hr)) {
    hr = m_view->add_ContentLoading(
        make_callback<ICoreWebView2ContentLoadingEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
              UINT64 id = 0;
              if (args != nullptr && SUCCEEDED(args->get_NavigationId(&id)))
                settled(id, true, false);
              return S_OK;
            })
            .get(),
        &m_loading_token);
  }
  if (SUCCEEDED(hr)) {
    hr = m_view->add_NavigationCompleted(
        make_callback<ICoreWebView2NavigationCompletedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
              UINT64 id = 0;
              BOOL ok = FALSE;
              COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
              if (args != nullptr && SUCCEEDED(args->get_NavigationId(&id)) &&
                  SUCCEEDED(args->get_IsSuccess(&ok))) {
                if (ok == FALSE)
                  args->get_WebErrorStatus(&status);
                settled(id, ok != FALSE,
                        status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
              }
              return S_OK;
            })
            .get(),
        &m_completed_token);
  }
  if (FAILED(hr))
    return fail("cannot connect to the web view: " + hresult_text(hr));
  return {};
}

HRESULT webview2_view::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (args == nullptr)
    return S_OK;
  LPWSTR raw_source = nullptr;
  LPWSTR raw_text = nullptr;
  const HRESULT source_hr = args->get_Source(&raw_source);
  const std::wstring source = take_string(raw_source);
  // Messages that are not strings are none of the bridge's.
  const HRESULT text_hr = args->TryGetWebMessageAsString(&raw_text);
  const std::wstring text = take_string(raw_text);
  if (FAILED(source_hr) || FAILED(text_hr))
    return S_OK;
  m_events.on_page_message(page_origin(to_utf8(source), m_local_origin), to_utf8(text));
  return S_OK;
}

HRESULT webview2_view::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (args == nullptr)
    return S_OK;
  com_ptr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request)
    return S_OK;
  LPWSTR raw_uri = nullptr;
  if (FAILED(request->get_Uri(&raw_uri)))
    return S_OK;
  const std::string uri = to_utf8(take_string(raw_uri));
  // The filter names the local origin; anything else is left to the engine.
  if (!uri.starts_with(m_local_origin) ||
      (uri.size() > m_local_origin.size() && uri[m_local_origin.size()] != '/')) {
    return S_OK;
  }
  std::string path = uri.substr(m_local_origin.size());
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
  HRESULT hr = m_environment->CreateWebResourceResponse(content.get(), response.status, reason,
                                                        to_wide(headers).c_str(), answer.put());
  if (SUCCEEDED(hr))
    hr = args->put_Response(answer.get());
  return hr;
}

HRESULT webview2_view::on_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind)))
    return S_OK;
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    return S_OK;
  }
  // Reload so the window does not stay blank; a page that keeps killing its
  // renderer gets our error page with a link to try again (never to a
  // one-shot address).
  if (!m_reloads.take(restart_budget::clock::now())) {
    LPWSTR raw = nullptr;
    m_view->get_Source(&raw);
    const std::string retry = m_queue.recovery_address(to_utf8(take_string(raw)));
    return m_view->NavigateToString(to_wide(crash_page(retry)).c_str());
  }
  return m_view->Reload();
}

// What a web view's creation carries until the engine's completions are in.
struct view_creation {
  web_view_ready done;
  std::unique_ptr<webview2_view> view;
  std::string initial_url;
  std::size_t scripts_left = 0;
  std::optional<std::string> script_error;
  bool finished = false;

  void finish(result<std::unique_ptr<web_view>> outcome) {
    if (finished)
      return;
    finished = true;
    auto callback = std::move(done);
    callback(std::move(outcome));
  }
  // Every start-up script is registered: the first navigation may go.
  void scripts_registered() {
    if (script_error) {
      view.reset();
      finish(fail("cannot register a start-up script: " + *script_error));
      return;
    }
    if (auto navigated = view->start(initial_url); !navigated) {
      view.reset();
      finish(tl::unexpected(std::move(navigated.error())));
      return;
    }
    finish(std::unique_ptr<web_view>(std::move(view)));
  }
};

class webview2_environment final : public engine_environment {
 public:
  webview2_environment(shared_library library, com_ptr<ICoreWebView2Environment> environment,
                       std::string local_origin)
      : m_library(std::move(library)),
        m_environment(std::move(environment)),
        m_local_origin(std::move(local_origin)) {}

  void create_web_view(const web_view_params& params, web_view_events& events,
                       web_view_ready done) override {
    auto state = std::make_shared<view_creation>();
    state->done = std::move(done);
    state->initial_url = params.initial_url;
    std::vector<std::string> scripts;
    for (const auto& s : params.document_start_scripts)
      scripts.push_back(top_frame_only(s));
    const HWND parent = params.parent;
    auto completed = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, state, scripts = std::move(scripts), parent, &events](
            HRESULT hr, ICoreWebView2Controller* raw) -> HRESULT {
          if (state->finished)
            return S_OK;
          if (FAILED(hr) || raw == nullptr) {
            state->finish(
                fail("cannot create the web view: " + hresult_text(FAILED(hr) ? hr : E_POINTER)));
            return S_OK;
          }
          auto controller = com_ptr<ICoreWebView2Controller>::retain(raw);
          com_ptr<ICoreWebView2> view;
          hr = controller->get_CoreWebView2(view.put());
          if (FAILED(hr) || !view) {
            controller->Close();
            state->finish(fail("cannot reach the web view: " + hresult_text(hr)));
            return S_OK;
          }
          state->view = std::make_unique<webview2_view>(m_library, m_environment, controller, view,
                                                        events, m_local_origin, state->initial_url);
          if (auto connected = state->view->connect(parent); !connected) {
            state->view.reset();
            state->finish(tl::unexpected(std::move(connected.error())));
            return S_OK;
          }
          // Registered in order before the first navigation; the engine
          // confirms each one asynchronously.
          state->scripts_left = scripts.size();
          if (scripts.empty()) {
            state->scripts_registered();
            return S_OK;
          }
          for (const auto& script : scripts) {
            auto added =
                make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                    [state](HRESULT result, LPCWSTR /*id*/) {
                      if (FAILED(result) && !state->script_error)
                        state->script_error = hresult_text(result);
                      if (--state->scripts_left == 0 && !state->finished)
                        state->scripts_registered();
                      return S_OK;
                    });
            const HRESULT called =
                view->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), added.get());
            if (FAILED(called)) {
              // No completion follows for a refused call.
              if (!state->script_error)
                state->script_error = hresult_text(called);
              if (--state->scripts_left == 0 && !state->finished)
                state->scripts_registered();
            }
          }
          return S_OK;
        });
    const HRESULT hr = m_environment->CreateCoreWebView2Controller(parent, completed.get());
    if (FAILED(hr))
      state->finish(fail("cannot create the web view: " + hresult_text(hr)));
  }

 private:
  shared_library m_library;
  com_ptr<ICoreWebView2Environment> m_environment;
  std::string m_local_origin;
};

class webview2_loader final : public engine_loader {
 public:
  explicit webview2_loader(std::wstring library) : m_name(std::move(library)) {}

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
    struct creation {
      environment_ready done;
      bool finished = false;
      // Kept out of line: inlined into the completion, GCC 12 loses track of
      // which alternative the result holds (-Wmaybe-uninitialized).
      [[gnu::noinline]] void finish(result<std::unique_ptr<engine_environment>>&& outcome) {
        if (finished)
          return;
        finished = true;
        auto callback = std::move(done);
        callback(std::move(outcome));
      }
    };
    auto state = std::make_shared<creation>();
    state->done = std::move(done);
    auto completed = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [state, library = m_library, origin = options.local_origin](HRESULT hr,
                                                                    ICoreWebView2Environment* raw) {
          if (FAILED(hr) || raw == nullptr) {
            state->finish(fail(hresult_text(FAILED(hr) ? hr : E_POINTER)));
          } else {
            state->finish(
                std::unique_ptr<engine_environment>(std::make_unique<webview2_environment>(
                    library, com_ptr<ICoreWebView2Environment>::retain(raw), origin)));
          }
          return S_OK;
        });
    const auto settings = make_com<ICoreWebView2EnvironmentOptions, environment_options>(options);
    const wchar_t* folder =
        options.user_data_folder.empty() ? nullptr : options.user_data_folder.c_str();
    const HRESULT hr = m_create(nullptr, folder, settings.get(), completed.get());
    if (FAILED(hr))
      state->finish(fail(hresult_text(hr)));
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

std::shared_ptr<engine_loader> make_engine_loader(std::wstring library) {
  return std::make_shared<webview2_loader>(std::move(library));
}

}  // namespace quenfold::shell::win32
