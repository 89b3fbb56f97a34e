#include <windows.h>

#include "shell/facilities/single_instance/instance_channel.h"
#include "shell/win32/os_services.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"

namespace quenfold::shell::win32 {
namespace {

using single_instance::handoff_sink;
using single_instance::instance_role;

constexpr DWORD kHandoffExStyle =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
constexpr DWORD kHandoffStyle = WS_POPUP | WS_VISIBLE;
constexpr int kFindAttempts = 40;
constexpr DWORD kFindPause = 25;
constexpr UINT kSendTimeout = 10000;

static_assert(kHandoffExStyle == 0x080800A0);
static_assert(kHandoffStyle == 0x90000000);

LRESULT CALLBACK handoff_procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) noexcept {
  switch (msg) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
      auto* sink = reinterpret_cast<handoff_sink*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (sink != nullptr && data != nullptr) {
        const std::string_view payload(static_cast<const char*>(data->lpData),
                                       data->lpData == nullptr ? 0 : data->cbData);
        sink->on_message(data->dwData, payload);
      }
      return TRUE;
    }
    case WM_DESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

class win32_instance_channel final : public single_instance::instance_channel {
 public:
  ~win32_instance_channel() override { close(); }

  instance_role claim(const single_instance::object_names& names, handoff_sink& sink) override {
    m_class = to_wide(names.window_class);
    m_title = to_wide(names.window_title);
    const std::wstring mutex_name = to_wide(names.mutex);
    m_mutex.reset(CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
    if (m_mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
      m_owns_mutex = false;
      return instance_role::second;
    }
    m_owns_mutex = static_cast<bool>(m_mutex);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &handoff_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = m_class.c_str();
    m_class_registered = RegisterClassExW(&wc) != 0;
    m_window.reset(CreateWindowExW(kHandoffExStyle, m_class.c_str(), m_title.c_str(), 0, 0, 0, 0, 0,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), &sink));
    if (m_window)
      SetWindowLongPtrW(m_window.get(), GWL_STYLE, static_cast<LONG_PTR>(kHandoffStyle));
    return instance_role::first;
  }

  void hand_over(const single_instance::launch& l) override {
    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
      const HWND target = FindWindowW(m_class.c_str(), m_title.c_str());
      if (target == nullptr) {
        Sleep(kFindPause);
        continue;
      }
      DWORD pid = 0;
      GetWindowThreadProcessId(target, &pid);
      if (pid != 0)
        AllowSetForegroundWindow(pid);
      const std::string payload = single_instance::encode_payload(l.working_directory, l.args);
      COPYDATASTRUCT data{};
      data.dwData = single_instance::kNulSeparatedForm;
      data.cbData = static_cast<DWORD>(payload.size());
      data.lpData = const_cast<char*>(payload.data());
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                          kSendTimeout, &answer);
      return;
    }
  }

  void close() noexcept override {
    m_window.reset();
    if (m_class_registered) {
      UnregisterClassW(m_class.c_str(), GetModuleHandleW(nullptr));
      m_class_registered = false;
    }
    if (m_mutex && m_owns_mutex)
      ReleaseMutex(m_mutex.get());
    m_owns_mutex = false;
    m_mutex.reset();
  }

 private:
  std::wstring m_class;
  std::wstring m_title;
  unique_kernel_handle m_mutex;
  bool m_owns_mutex = false;
  bool m_class_registered = false;
  unique_window m_window;
};

}  // namespace

std::shared_ptr<single_instance::instance_channel> make_instance_channel() {
  return std::make_shared<win32_instance_channel>();
}

}  // namespace quenfold::shell::win32
