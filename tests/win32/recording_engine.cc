// A web engine for the end-to-end test executable: it renders nothing and
// writes what the program asks of it, one line an event, to the file named
// by QUENFOLD_ENGINE_RECORD (nothing is written when it is unset).
//
// It also stands in for page script: each web view owns a message-only
// window of class `quenfold-recording-page` that takes WM_COPYDATA from a
// test and delivers it as a page message, with the origin the test names as
// the attested origin of the document.
//   form 1, "origin\nname\nargs": a bridge call as the page-side bridge
//     sends it (the key read from the bridge's start-up script); the result
//     is the call's id, and the answer is recorded as "to-page <envelope>".
//   form 2, "origin\ntext": `text` posted verbatim through the page channel.
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/win32/engine.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"

namespace quenfold::shell::win32 {
namespace {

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

constexpr wchar_t kPageClass[] = L"quenfold-recording-page";
constexpr ULONG_PTR kBridgeCall = 1;
constexpr ULONG_PTR kRawMessage = 2;

// The bridge key as page script sees it: the string literal the bridge's
// start-up script assigns to `key`.
std::string bridge_key(const std::vector<std::string>& scripts) {
  constexpr std::string_view kMarker = "var key = ";
  for (const auto& script : scripts) {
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

class recording_view final : public web_view {
 public:
  recording_view(web_view_events& events, std::string key)
      : m_events(events), m_key(std::move(key)) {
    WNDCLASSEXW page{};
    page.cbSize = sizeof(page);
    page.lpfnWndProc = &recording_view::procedure;
    page.hInstance = GetModuleHandleW(nullptr);
    page.lpszClassName = kPageClass;
    RegisterClassExW(&page);
    m_page.reset(CreateWindowExW(0, kPageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), this));
  }
  ~recording_view() override { m_page.reset(); }
  recording_view(const recording_view&) = delete;
  recording_view& operator=(const recording_view&) = delete;

  result<void> navigate(std::string_view url) override {
    log().line("navigate " + std::string(url));
    return {};
  }
  result<void> post_to_page(std::string_view text) override {
    log().line("to-page " + std::string(text));
    return {};
  }
  void set_bounds(const RECT& client) override {
    log().line("bounds " + std::to_string(client.right - client.left) + "x" +
               std::to_string(client.bottom - client.top));
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept {
    if (msg == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (msg == WM_COPYDATA) {
      auto* self = reinterpret_cast<recording_view*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
      if (self == nullptr || data == nullptr)
        return 0;
      const std::string text(static_cast<const char*>(data->lpData), data->cbData);
      return self->deliver(data->dwData, text);
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }

  // Hands one message from "page script" to the program; returns the call id.
  LRESULT deliver(ULONG_PTR form, const std::string& text) {
    const auto origin_end = text.find('\n');
    if (origin_end == std::string::npos)
      return 0;
    std::string origin = text.substr(0, origin_end);
    const std::string rest = text.substr(origin_end + 1);
    if (form == kRawMessage) {
      m_events.on_page_message(std::move(origin), rest);
      return 0;
    }
    if (form != kBridgeCall)
      return 0;
    const auto name_end = rest.find('\n');
    auto args = nlohmann::json::parse(
        name_end == std::string::npos ? std::string("{}") : rest.substr(name_end + 1), nullptr,
        false);
    if (args.is_discarded())
      return 0;
    const nlohmann::json body{{"key", m_key}, {"name", rest.substr(0, name_end)}, {"args", args}};
    const long id = ++m_next_id;
    const nlohmann::json envelope{
        {"id", id}, {"body", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}};
    m_events.on_page_message(std::move(origin), envelope.dump());
    return id;
  }

  web_view_events& m_events;
  std::string m_key;
  long m_next_id = 0;
  unique_window m_page;
};

class recording_environment final : public engine_environment {
 public:
  result<std::unique_ptr<web_view>> create_web_view(const web_view_params& params,
                                                    web_view_events& events) override {
    log().line("web-view " + std::to_string(params.document_start_scripts.size()) + " scripts");
    log().line("load " + params.initial_url);
    return std::unique_ptr<web_view>(
        std::make_unique<recording_view>(events, bridge_key(params.document_start_scripts)));
  }
};

// Completes environment creation from the message loop, as a real engine's
// asynchronous completion does.
class recording_loader final : public engine_loader {
 public:
  result<std::wstring> available_browser_version() override {
    log().line("presence-check");
    return std::wstring(L"recording");
  }
  void create_environment(const engine_options& o, environment_ready done) override {
    log().line("env folder=" + to_utf8(o.user_data_folder));
    log().line("env arguments=" + to_utf8(o.additional_browser_arguments));
    log().line("env language=" + to_utf8(o.language));
    log().line("env version=" + to_utf8(o.target_compatible_browser_version));
    m_done = std::move(done);
    m_timer = SetTimer(nullptr, 0, 1, &recording_loader::complete);
    s_pending = this;
  }

 private:
  static void CALLBACK complete(HWND, UINT, UINT_PTR id, DWORD) noexcept {
    KillTimer(nullptr, id);
    if (auto* self = std::exchange(s_pending, nullptr)) {
      auto done = std::move(self->m_done);
      done(std::unique_ptr<engine_environment>(std::make_unique<recording_environment>()));
    }
  }

  static inline recording_loader* s_pending = nullptr;
  environment_ready m_done;
  UINT_PTR m_timer = 0;
};

}  // namespace

std::shared_ptr<engine_loader> make_engine_loader() {
  return std::make_shared<recording_loader>();
}

}  // namespace quenfold::shell::win32
