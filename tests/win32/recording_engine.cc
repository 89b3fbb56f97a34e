// A web engine for the end-to-end test executable: it renders nothing and
// writes what the program asks of it, one line an event, to the file named
// by QUENFOLD_ENGINE_RECORD (nothing is written when it is unset).
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "shell/win32/engine.h"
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

class recording_view final : public web_view {
 public:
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
};

class recording_environment final : public engine_environment {
 public:
  result<std::unique_ptr<web_view>> create_web_view(const web_view_spec& spec,
                                                    web_view_events& /*events*/) override {
    log().line("web-view " + std::to_string(spec.document_start_scripts.size()) + " scripts");
    log().line("load " + spec.initial_url);
    return std::unique_ptr<web_view>(std::make_unique<recording_view>());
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
