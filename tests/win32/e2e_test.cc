// The whole program under Wine: the test executable (built from the shipped
// entry, loading the stand-in engine runtime in place of the engine's loader)
// and the shipped executable (with the real loader, and no engine runtime on
// the machine) are started as processes, and what they did is read back from
// the engine record, their windows, their exit status and the registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/win32/owned.h"
#include "shell/win32/text.h"
#include "test_process.h"

namespace quenfold::shell::win32 {
namespace {

namespace fs = std::filesystem;
using testing::find_window_of;
using testing::wait_for_main_window;
using testing::wait_for_window;

const std::string kRedeem = "https://www.quenfold.com/api/desktop/redeem?code=";
const std::string kStart = "https://www.quenfold.com/?app=desktop";
constexpr wchar_t kPageClass[] = L"quenfold-standin-page";

std::wstring window_text(HWND w) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Sets one value below HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE for the life
// of the object and then puts back what was there (or removes what was not).
class registry_override {
 public:
  registry_override(HKEY root, std::wstring key, const wchar_t* name, DWORD type,
                    const std::vector<BYTE>& data)
      : m_root(root), m_key(std::move(key)), m_name(name == nullptr ? L"" : name) {
    HKEY k = nullptr;
    m_key_existed = RegOpenKeyExW(m_root, m_key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS;
    const unique_key opened(k);
    DWORD size = 0;
    if (m_key_existed && RegQueryValueExW(k, m_name.c_str(), nullptr, &m_old_type, nullptr,
                                          &size) == ERROR_SUCCESS) {
      m_old.resize(size);
      m_had_value = RegQueryValueExW(k, m_name.c_str(), nullptr, &m_old_type, m_old.data(),
                                     &size) == ERROR_SUCCESS;
    }
    EXPECT_EQ(write(type, data), ERROR_SUCCESS) << to_utf8(m_key);
  }
  ~registry_override() {
    if (m_had_value) {
      write(m_old_type, m_old);
    } else if (!m_key_existed) {
      RegDeleteTreeW(m_root, m_key.c_str());
    } else {
      RegDeleteKeyValueW(m_root, m_key.c_str(), m_name.c_str());
    }
  }
  registry_override(const registry_override&) = delete;
  registry_override& operator=(const registry_override&) = delete;

  static std::vector<BYTE> text(const std::wstring& value) {
    const auto* bytes = reinterpret_cast<const BYTE*>(value.c_str());
    return {bytes, bytes + (value.size() + 1) * sizeof(wchar_t)};
  }
  static std::vector<BYTE> dword(DWORD value) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&value);
    return {bytes, bytes + sizeof(value)};
  }

 private:
  LSTATUS write(DWORD type, const std::vector<BYTE>& data) const {
    HKEY k = nullptr;
    LSTATUS status =
        RegCreateKeyExW(m_root, m_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
    const unique_key opened(k);
    if (status == ERROR_SUCCESS) {
      status =
          RegSetValueExW(k, m_name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    return status;
  }

  HKEY m_root;
  std::wstring m_key;
  std::wstring m_name;
  bool m_key_existed = false;
  bool m_had_value = false;
  DWORD m_old_type = 0;
  std::vector<BYTE> m_old;
};

// Makes `command` (with "%1" for the address) the handler the shell starts
// for addresses of `scheme`. The shell reads machine-wide classes here, so
// the override goes there and is undone afterwards.
registry_override handler_for(const std::wstring& scheme, const std::wstring& command) {
  return registry_override(HKEY_LOCAL_MACHINE,
                           L"Software\\Classes\\" + scheme + L"\\shell\\open\\command", nullptr,
                           REG_SZ, registry_override::text(command));
}

class E2e : public testing::program_test {
 protected:
  E2e() : program_test(L"quenfold-e2e-record.txt") {}

  void SetUp() override {
    // Window geometry is read in physical pixels, whatever the system DPI.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    program_test::SetUp();
    m_handler_record = fs::temp_directory_path() / L"quenfold-e2e-handler.txt";
    fs::remove(m_handler_record);
    SetEnvironmentVariableW(L"QUENFOLD_URL_HANDLER_RECORD", m_handler_record.c_str());
  }
  void TearDown() override {
    program_test::TearDown();
    SetEnvironmentVariableW(L"QUENFOLD_URL_HANDLER_RECORD", nullptr);
  }

  std::vector<std::string> handler_record() const {
    return testing::lines_of(m_handler_record, "");
  }
  std::vector<std::string> redeems() const { return record("navigate " + kRedeem); }
  std::vector<std::string> all_records() const { return record(""); }

  // The running first instance's hidden window that takes handoffs, found by
  // its class and title, which follow the application identifier.
  static HWND handoff_window() {
    return FindWindowW(L"com.quenfold.desktop-sic", L"com.quenfold.desktop-siw");
  }

  // The stand-in engine's page view inside main window `w` of `app`.
  static HWND wait_for_page(const testing::process& app, HWND w) {
    return wait_for_window(app.pid, kPageClass, nullptr, w);
  }

  // The program started with `args`, once its main window exists (and, for
  // start_at_page, its page too and the start address asked for); a step
  // that does not come fails the test. Call them through
  // ASSERT_NO_FATAL_FAILURE, then bind what started() or started_window()
  // gives.
  struct running {
    testing::process& app;
    HWND window;
    HWND page;
  };
  void start_window(const std::vector<std::wstring>& args = {}) {
    auto& app = launch(args);
    const HWND w = wait_for_main_window(app.pid);
    ASSERT_NE(w, nullptr);
    m_running.emplace(running{app, w, nullptr});
  }
  void start_at_page(const std::vector<std::wstring>& args = {}) {
    ASSERT_NO_FATAL_FAILURE(start_window(args));
    m_running->page = wait_for_page(m_running->app, m_running->window);
    ASSERT_NE(m_running->page, nullptr);
    ASSERT_TRUE(wait_for("navigate " + kStart, 1));
  }
  running started() const { return *m_running; }
  struct window_run {
    testing::process& app;
    HWND window;
  };
  window_run started_window() const { return {m_running->app, m_running->window}; }

  // Sends `payload` to `to` as WM_COPYDATA of kind `form`; its answer, 0
  // when none came.
  static LRESULT send(HWND to, ULONG_PTR form, const std::string& payload) {
    return testing::send_data(to, form, payload).value_or(0);
  }

  static void close(HWND w, const testing::process& p) {
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.wait(10000), 0);
  }

  fs::path m_handler_record;
  std::optional<running> m_running;
};

// The first of the user's preferred UI languages (another call than the
// program's).
std::string preferred_ui_language() {
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return "<none>";
  std::wstring names(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size))
    return "<none>";
  return to_utf8(names.c_str());
}

TEST_F(E2e, ColdStartWithADeepLinkSetsUpTheEngineThenRedeemsOnce) {
  ASSERT_NO_FATAL_FAILURE(start_window({L"quenfold://signin?code=a+b%2F"}));
  auto [first, w] = started_window();
  ASSERT_TRUE(wait_for("navigate " + kRedeem, 1));
  EXPECT_EQ(record("navigate "),
            (std::vector<std::string>{"navigate " + kStart, "navigate " + kRedeem + "a+b%2F"}));
  EXPECT_EQ(record("presence-check"), std::vector<std::string>{"presence-check folder=<null>"});
  EXPECT_EQ(record("env browser-folder="), std::vector<std::string>{"env browser-folder=<null>"});
  EXPECT_EQ(record("env arguments="),
            std::vector<std::string>{
                "env arguments=--disable-features=msWebOOUI,msPdfOOUI,"
                "msSmartScreenProtection --autoplay-policy=no-user-gesture-required"});
  EXPECT_EQ(record("env version="), std::vector<std::string>{"env version=145.0.3800.47"});
  EXPECT_EQ(record("env language="),
            std::vector<std::string>{"env language=" + preferred_ui_language()});
  // The local origin's scheme: standard, secure, requested only by itself.
  EXPECT_EQ(record("env scheme="),
            std::vector<std::string>{"env scheme=quenfold-app secure=1 authority=1 origins=0"});
  const auto folder = record("env folder=");
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_TRUE(folder[0].ends_with("\\com.quenfold.desktop")) << folder[0];
  EXPECT_TRUE(fs::is_directory(to_wide(folder[0].substr(std::string("env folder=").size()))));
  EXPECT_EQ(record("controller "), std::vector<std::string>{"controller parent=quenfold-window"});
  EXPECT_EQ(record("filter "), std::vector<std::string>{"filter quenfold-app://localhost/* 0"});
  // A release build: no developer tools (F12, "Inspect").
  EXPECT_EQ(record("settings "), std::vector<std::string>{"settings devtools=0"});
  EXPECT_TRUE(record("cancelled ").empty());
  close(w, first);
  // The controller is closed with the window, before the engine's own child
  // window goes.
  EXPECT_EQ(record("close"), std::vector<std::string>{"close"});
}

// One script, so the engine cannot run them out of order: the bridge over the
// engine's channel first, the integration script last, each in its own scope.
TEST_F(E2e, StartUpScriptsAreRegisteredAsOneInOrderForTheTopFrameBeforeTheFirstNavigation) {
  ASSERT_NO_FATAL_FAILURE(start_window());
  auto [app, w] = started_window();
  ASSERT_TRUE(wait_for("navigate ", 1));
  std::vector<std::string> scripts;
  bool navigated = false;
  for (const auto& line : all_records()) {
    if (line.starts_with("navigate "))
      navigated = true;
    if (line.starts_with("add-script ")) {
      EXPECT_FALSE(navigated) << "a script registered after the first navigation";
      auto text =
          nlohmann::json::parse(line.substr(std::string("add-script ").size()), nullptr, false);
      ASSERT_TRUE(text.is_string()) << line;
      scripts.push_back(text.get<std::string>());
    }
  }
  ASSERT_EQ(scripts.size(), 1u);
  const std::string& script = scripts[0];
  EXPECT_TRUE(script.starts_with("(function () {\nif (window !== window.top) return;\n"))
      << script.substr(0, 80);
  const auto key = script.find("var key = ");
  const auto channel = script.find("window.chrome && window.chrome.webview");
  const auto integration = script.find("__QUENFOLD_DESKTOP__");
  ASSERT_NE(key, std::string::npos);
  ASSERT_NE(channel, std::string::npos);
  ASSERT_NE(integration, std::string::npos);
  EXPECT_LT(key, integration);
  EXPECT_LT(channel, integration);
  close(w, app);
}

TEST_F(E2e, SecondLaunchesHandOverAndEndWithZero) {
  ASSERT_NO_FATAL_FAILURE(start_window());
  auto [first, w] = started_window();
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(w));

  // The page is hidden while the window is minimised.
  ASSERT_TRUE(wait_for("visible 0", 1));

  // Without arguments: the window only comes forward.
  EXPECT_EQ(launch({}).wait(15000), 0);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(redeems().empty());
  const auto visible = record("visible ");
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(visible.back(), "visible 1");

  // Bringing the window forward puts the keyboard focus into the page.
  ShowWindow(w, SW_MINIMIZE);
  const std::size_t focus_moves = record("move-focus ").size();
  EXPECT_EQ(launch({L"quenfold://x?code=second"}).wait(15000), 0);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(redeems(), std::vector<std::string>{"navigate " + kRedeem + "second"});
  ASSERT_TRUE(wait_for("move-focus ", focus_moves + 1));
  EXPECT_EQ(record("move-focus ").back(), "move-focus 0");  // programmatic
  const HWND page = FindWindowExW(w, nullptr, kPageClass, nullptr);
  ASSERT_NE(page, nullptr);
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info));
  EXPECT_EQ(info.hwndFocus, page);

  // Moving the window tells the engine.
  const std::size_t moves = record("parent-moved").size();
  SetWindowPos(w, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(wait_for("parent-moved", moves + 1));

  // Two arguments: no deep link.
  EXPECT_EQ(launch({L"--flag", L"quenfold://x?code=no"}).wait(15000), 0);
  EXPECT_EQ(redeems().size(), 1u);
  EXPECT_EQ(wait_for_main_window(first.pid, 100), w);  // still the one window
  close(w, first);
}

TEST_F(E2e, HandoffMessagesOfBothFormsAndWithoutSeparator) {
  ASSERT_NO_FATAL_FAILURE(start_window());
  auto [first, w] = started_window();
  const HWND handoff = handoff_window();
  ASSERT_NE(handoff, nullptr);
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_EQ(send(handoff, 1542, "C:\\|C:\\q.exe|quenfold://x?code=bar"), TRUE);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(redeems(), std::vector<std::string>{"navigate " + kRedeem + "bar"});
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_EQ(send(handoff, 1543, "quenfold://x?code=nosep"), TRUE);
  EXPECT_FALSE(IsIconic(w));  // brought forward, no deep link handled
  EXPECT_EQ(redeems().size(), 1u);
  close(w, first);
}

TEST_F(E2e, ABurstOfHandoffsDuringALoadRedeemsEveryCodeInOrder) {
  ASSERT_NO_FATAL_FAILURE(start_window());
  auto [first, w] = started_window();
  const HWND page = wait_for_page(first, w);
  ASSERT_NE(page, nullptr);
  const HWND handoff = handoff_window();
  ASSERT_NE(handoff, nullptr);
  ASSERT_TRUE(wait_for("navigate " + kStart, 1));
  // Every navigation now stays in flight until released, as a slow server's.
  ASSERT_EQ(send(page, 5, "hold"), 1u);
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    const std::string code = "burst" + std::to_string(i);
    expected.push_back(std::string("navigate ").append(kRedeem).append(code));
    EXPECT_EQ(send(handoff, 1542, "C:\\|C:\\q.exe|quenfold://x?code=" + code), TRUE);
  }
  Sleep(300);
  // The first waits for the load before it; the rest wait behind it.
  EXPECT_LE(redeems().size(), 1u);
  ASSERT_EQ(send(page, 5, "release"), 1u);
  ASSERT_TRUE(wait_for("navigate " + kRedeem, expected.size()));
  EXPECT_EQ(redeems(), expected);
  EXPECT_TRUE(record("cancelled ").empty());
  close(w, first);
}

// Every way the engine itself can go back to a sign-in answer (its own
// reload key or menu, a history step, the reload that recovers a renderer
// that exited) is cancelled at NavigationStarting and replaced by the start
// address: each code is requested once.
TEST_F(E2e, EveryWayBackToASignInAnswerIsCancelledForTheStartAddress) {
  ASSERT_NO_FATAL_FAILURE(start_window());
  auto [first, w] = started_window();
  const HWND page = wait_for_page(first, w);
  ASSERT_NE(page, nullptr);
  const HWND handoff = handoff_window();
  ASSERT_NE(handoff, nullptr);
  ASSERT_TRUE(wait_for("request " + kStart, 1));
  const struct {
    const char* what;
    std::vector<std::pair<ULONG_PTR, std::string>> steps;  // WM_COPYDATA to the page
  } paths[] = {
      {"the engine's reload", {{6, "reload"}}},
      {"the reload after a renderer exited", {{4, "1"}}},
      {"back from the next page", {{6, "go https://www.quenfold.com/after"}, {6, "back"}}},
      {"back from a page of another host",
       {{6, "go https://other.quenfold.com/away"}, {6, "back"}}},
  };
  std::size_t starts = 1;
  int n = 0;
  for (const auto& path : paths) {
    const std::string code = "path" + std::to_string(n++);
    const std::string redeem = kRedeem + code;
    EXPECT_EQ(send(handoff, 1542, "C:\\|C:\\q.exe|quenfold://x?code=" + code), TRUE);
    ASSERT_TRUE(wait_for("request " + redeem, 1)) << path.what;
    Sleep(200);  // the answer commits
    for (const auto& [form, payload] : path.steps) {
      ASSERT_EQ(send(page, form, payload), 1u) << path.what << ": " << payload;
      if (payload.starts_with("go ")) {
        ASSERT_TRUE(wait_for("request " + payload.substr(3), 1)) << path.what;
        Sleep(200);
      }
    }
    ASSERT_TRUE(wait_for("request " + kStart, ++starts)) << path.what;
    Sleep(300);
    EXPECT_EQ(record("request " + redeem).size(), 1u) << path.what;
    EXPECT_EQ(record("refused " + redeem).size(), 1u) << path.what;
  }
  EXPECT_EQ(record("request " + kRedeem).size(), std::size(paths));
  close(w, first);
}

// A sign-in answer that never comes is given up after the bound (shortened
// here through the test-only variable): the next code goes, and the last one
// gets our page with Try again to the start address; so does one that fails.
TEST_F(E2e, ASignInAnswerThatNeverComesOrFailsGetsOurPage) {
  SetEnvironmentVariableW(L"QUENFOLD_TEST_NAVIGATION_TIMEOUT_MS", L"1000");
  auto& first = launch({});
  SetEnvironmentVariableW(L"QUENFOLD_TEST_NAVIGATION_TIMEOUT_MS", nullptr);
  const HWND w = wait_for_main_window(first.pid);
  ASSERT_NE(w, nullptr);
  const HWND page = wait_for_page(first, w);
  ASSERT_NE(page, nullptr);
  const HWND handoff = handoff_window();
  ASSERT_NE(handoff, nullptr);
  ASSERT_TRUE(wait_for("request " + kStart, 1));
  Sleep(200);
  ASSERT_EQ(send(page, 5, "hold"), 1u);
  for (const char* code : {"hung1", "hung2"})
    EXPECT_EQ(send(handoff, 1542, std::string("C:\\|C:\\q.exe|quenfold://x?code=") + code), TRUE);
  ASSERT_TRUE(wait_for("request " + kRedeem + "hung1", 1));
  EXPECT_TRUE(record("request " + kRedeem + "hung2").empty());
  ASSERT_TRUE(wait_for("request " + kRedeem + "hung2", 1, 5000));
  ASSERT_TRUE(wait_for("navigate-to-string ", 1, 5000));
  const auto shown = record("navigate-to-string ");
  EXPECT_NE(shown[0].find("did not answer in time"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("<a id=\"retry\" href=\"" + kStart + "\">Try again</a>"),
            std::string::npos)
      << shown[0];
  EXPECT_EQ(record("request " + kRedeem).size(), 2u);

  // An answer that fails (here the connection aborts; the engine's own
  // page would show) gets our page as well.
  EXPECT_EQ(send(handoff, 1542, "C:\\|C:\\q.exe|quenfold://x?code=failing"), TRUE);
  ASSERT_TRUE(wait_for("request " + kRedeem + "failing", 1));
  ASSERT_EQ(send(page, 5, "fail"), 1u);
  ASSERT_TRUE(wait_for("navigate-to-string ", 2, 5000));
  const auto failed = record("navigate-to-string ").back();
  EXPECT_NE(failed.find("answer cannot be shown"), std::string::npos) << failed;
  EXPECT_NE(failed.find("href=\"" + kStart + "\""), std::string::npos) << failed;
  EXPECT_EQ(record("request " + kRedeem).size(), 3u);
  close(w, first);
}

TEST_F(E2e, SecondLaunchWithoutAHandoffWindowEndsAfterAboutASecond) {
  const unique_kernel_handle held(CreateMutexW(nullptr, TRUE, L"com.quenfold.desktop-sim"));
  ASSERT_TRUE(held);
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_EQ(launch({L"quenfold://x?code=lost"}).wait(15000), 0);
  const ULONGLONG took = GetTickCount64() - t0;
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 8000u);
  EXPECT_TRUE(record("navigate ").empty());
}

TEST_F(E2e, StartWritesTheSchemeRegistrationOverOldData) {
  const std::wstring root = L"Software\\Classes\\quenfold";
  {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &k, nullptr),
              ERROR_SUCCESS);
    const unique_key key(k);
    const std::wstring old = L"old data";
    RegSetValueExW(k, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                   static_cast<DWORD>((old.size() + 1) * 2));
  }
  // The engine takes a second over the view: the rows wait for the window
  // and its view.
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_SLOW_CONTROLLER", L"1");
  auto& first = launch({});
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_SLOW_CONTROLLER", nullptr);
  const HWND w = wait_for_main_window(first.pid);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wait_for("controller ", 1));
  EXPECT_EQ(testing::hkcu_text(root, L"URL Protocol"), L"old data");
  const std::wstring exe = testing::beside_me(L"quenfold_e2e_app.exe").wstring();
  // The setup hook registers right after the window exists.
  for (int i = 0; i < 250 && testing::hkcu_text(root, L"URL Protocol") != L""; ++i)
    Sleep(20);
  EXPECT_EQ(testing::hkcu_text(root, nullptr), L"URL:com.quenfold.desktop protocol");
  EXPECT_EQ(testing::hkcu_text(root, L"URL Protocol"), L"");
  EXPECT_EQ(testing::hkcu_text(root + L"\\DefaultIcon", nullptr), exe + L",0");
  EXPECT_EQ(testing::hkcu_text(root + L"\\shell\\open\\command", nullptr),
            L"\"" + exe + L"\" \"%1\"");
  close(w, first);
}

// Also run on a 1920 x 1200 screen (QUENFOLD_EXPECT_SCREEN=1920x1200), where
// the window at 144 DPI is larger than the work area: it keeps its size and
// reaches past the work area on both sides.
TEST_F(E2e, WindowInnerSizeFollowsTheDisplayScaleCentredWithAMinimum) {
  wchar_t expected_screen[32] = {};
  if (GetEnvironmentVariableW(L"QUENFOLD_EXPECT_SCREEN", expected_screen, 32) > 0) {
    ASSERT_EQ(std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" +
                  std::to_wstring(GetSystemMetrics(SM_CYSCREEN)),
              expected_screen);
  }
  struct row {
    DWORD dpi;
    SIZE inner;
    SIZE min_inner;
  };
  const std::vector<row> rows = {
      {96, {1280, 820}, {900, 600}}, {144, {1920, 1230}, {1350, 900}},  // 150 %
  };
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.dpi);
    // The system DPI a process starts with comes from the user's settings.
    const registry_override dpi(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels",
                                REG_DWORD, registry_override::dword(r.dpi));
    ASSERT_NO_FATAL_FAILURE(start_window());
    auto [app, w] = started_window();
    // A window larger than the screen can pass through a smaller size for a
    // moment after it is mapped, as Wine's X11 driver hears back from the X
    // server; the size the program set comes back at once.
    RECT client{};
    for (int tries = 0; tries < 40; ++tries) {
      ASSERT_TRUE(GetClientRect(w, &client));
      if (client.right == r.inner.cx && client.bottom == r.inner.cy)
        break;
      Sleep(50);
    }
    EXPECT_EQ(client.right, r.inner.cx);
    EXPECT_EQ(client.bottom, r.inner.cy);

    // The frame of a standard overlapped window at that DPI, centred in the
    // work area with integer halving.
    RECT frame{0, 0, 0, 0};
    ASSERT_TRUE(AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, r.dpi));
    const LONG frame_x = frame.right - frame.left;
    const LONG frame_y = frame.bottom - frame.top;
    RECT outer{};
    GetWindowRect(w, &outer);
    EXPECT_EQ(outer.right - outer.left, r.inner.cx + frame_x);
    EXPECT_EQ(outer.bottom - outer.top, r.inner.cy + frame_y);
    EXPECT_EQ(outer.left, work.left + ((work.right - work.left) - (r.inner.cx + frame_x)) / 2);
    EXPECT_EQ(outer.top, work.top + ((work.bottom - work.top) - (r.inner.cy + frame_y)) / 2);

    // Resizing by the user stops at the minimum inner size plus the frame.
    MINMAXINFO limits{};
    SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, r.min_inner.cx + frame_x);
    EXPECT_EQ(limits.ptMinTrackSize.y, r.min_inner.cy + frame_y);

    // The engine's controller fills the client area.
    const std::string bounds =
        "bounds 0,0 " + std::to_string(r.inner.cx) + "x" + std::to_string(r.inner.cy);
    ASSERT_TRUE(wait_for("bounds ", 1));
    EXPECT_EQ(record("bounds ").back(), bounds);
    close(w, app);
    fs::remove(m_record);
  }
}

TEST_F(E2e, AWindowClosedWhileTheEngineCreatesItsViewEndsTheProgramWithZero) {
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_SLOW_CONTROLLER", L"1");
  auto& app = launch({});
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_SLOW_CONTROLLER", nullptr);
  const HWND w = wait_for_main_window(app.pid);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wait_for("controller ", 1));
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait(10000), 0);
  EXPECT_EQ(record("close").size(), 1u);  // the view was made, then closed with the window
}

TEST_F(E2e, WithoutTheIconResourceTheProgramStillStarts) {
  // The two builds differ in resource 32512 only.
  const auto has_icon_resource = [](const wchar_t* exe) {
    const unique_library module(
        LoadLibraryExW(testing::beside_me(exe).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    return module && FindResourceW(module.get(), MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  };
  EXPECT_TRUE(has_icon_resource(L"quenfold_e2e_app.exe"));
  EXPECT_FALSE(has_icon_resource(L"quenfold_e2e_app_without_icon.exe"));

  // Under Wine, WM_GETICON sent from another process reads no icon even for
  // the build that sets one, so the running window tells only that the
  // icon-less build starts.
  auto& app = launch({}, L"quenfold_e2e_app_without_icon.exe");
  const HWND w = wait_for_main_window(app.pid);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wait_for("navigate ", 1));
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);
  close(w, app);
}

TEST_F(E2e, ShippedExecutableShowsTheMissingEngineDialogWhoseLinkOpensThePage) {
  const std::wstring page = L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";
  const auto https =
      handler_for(L"https", L"\"" + testing::beside_me(L"quenfold_e2e_url_handler.exe").wstring() +
                                L"\" \"%1\"");
  // The real loader is beside it; the machine has no engine runtime.
  ASSERT_TRUE(fs::exists(testing::beside_me(L"WebView2Loader.dll")));
  auto& shipped = launch({}, L"quenfold.exe");
  const HWND dialog = wait_for_window(shipped.pid, L"#32770", L"Error");
  ASSERT_NE(dialog, nullptr);
  for (int i = 0; i < 250 && !IsWindowVisible(dialog); ++i)
    Sleep(20);  // shown once its controls exist

  // The content (a link control holding the marked-up text), the error icon
  // and one OK button.
  const HWND content = wait_for_window(shipped.pid, L"SysLink", nullptr, dialog);
  ASSERT_NE(content, nullptr);
  ASSERT_NE(wait_for_window(shipped.pid, L"Button", nullptr, dialog), nullptr);
  EXPECT_EQ(window_text(content),
            L"Could not find the WebView2 Runtime.\n\n"
            L"Make sure it is installed or download it from <A href=\"" +
                page + L"\">" + page +
                L"</A>\n\n"
                L"You may have it installed on another user account, but it is not "
                L"available for this one.\n");
  bool icon = false;
  for (HWND s = nullptr; (s = FindWindowExW(dialog, s, L"Static", nullptr)) != nullptr;) {
    icon = icon || ((GetWindowLongW(s, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                    SendMessageW(s, STM_GETICON, 0, 0) != 0);
  }
  EXPECT_TRUE(icon);
  std::vector<std::wstring> buttons;
  for (HWND b = nullptr; (b = FindWindowExW(dialog, b, L"Button", nullptr)) != nullptr;)
    buttons.push_back(window_text(b));
  EXPECT_EQ(buttons, std::vector<std::wstring>{L"OK"});

  // The keyboard way to the link: Tab moves the focus from OK to it, Enter
  // follows it. The page opens through the shell and the dialog stays.
  const DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
  const auto focus = [thread] {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
  };
  for (int i = 0; i < 100 && focus() == nullptr; ++i)
    Sleep(20);
  PostMessageW(focus(), WM_KEYDOWN, VK_TAB, 0);
  for (int i = 0; i < 100 && focus() != content; ++i)
    Sleep(20);
  ASSERT_EQ(focus(), content);
  PostMessageW(content, WM_KEYDOWN, VK_RETURN, 0);
  for (int i = 0; i < 500 && handler_record().empty(); ++i)
    Sleep(20);
  EXPECT_EQ(handler_record(), std::vector<std::string>{"opened " + to_utf8(page)});
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_EQ(shipped.wait(0), -1);  // still waiting for the user

  // It can be closed without a cancel button (the close box, Esc, Alt+F4).
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  const long status = shipped.wait(10000);
  EXPECT_NE(status, -1);
  EXPECT_NE(status, 0);  // the setup hook failed
  EXPECT_EQ(wait_for_main_window(shipped.pid, 100), nullptr);
  // The scheme was never registered to the shipped executable.
  EXPECT_NE(testing::hkcu_text(L"Software\\Classes\\quenfold\\shell\\open\\command", nullptr),
            L"\"" + testing::beside_me(L"quenfold.exe").wstring() + L"\" \"%1\"");
}

TEST_F(E2e, AMissingOrBrokenLoaderCountsAsAMissingEngine) {
  // The shipped executable alone in a folder, then beside a loader that is
  // no program. A loader that would find an engine (the stand-in runtime) is
  // in the working directory, where the program must not look.
  const fs::path folder = fs::temp_directory_path() / L"quenfold-loader-test";
  fs::remove_all(folder);
  fs::create_directories(folder / L"cwd");
  fs::copy_file(testing::beside_me(L"quenfold.exe"), folder / L"quenfold.exe");
  fs::copy_file(testing::beside_me(L"quenfold-standin-runtime.dll"),
                folder / L"cwd" / L"WebView2Loader.dll");
  SetCurrentDirectoryW((folder / L"cwd").c_str());
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken);
    if (broken) {
      std::ofstream(folder / L"WebView2Loader.dll", std::ios::binary) << "not a program";
    }
    auto& app = launch({}, (folder / L"quenfold.exe").c_str());
    const HWND dialog = wait_for_window(app.pid, L"#32770", L"Error");
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    const long status = app.wait(10000);
    EXPECT_NE(status, -1);
    EXPECT_NE(status, 0);
  }
  SetCurrentDirectoryW(testing::beside_me(L"").c_str());
  fs::remove_all(folder);
}

TEST_F(E2e, AnEngineThatReportsAnEmptyVersionCountsAsMissing) {
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_PRESENCE", L"empty");
  auto& app = launch({});
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_PRESENCE", nullptr);
  const HWND dialog = wait_for_window(app.pid, L"#32770", L"Error");
  ASSERT_NE(dialog, nullptr);
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  const long status = app.wait(10000);
  EXPECT_NE(status, -1);
  EXPECT_NE(status, 0);
  EXPECT_EQ(record("presence-check").size(), 1u);
  EXPECT_TRUE(record("env ").empty());  // nothing further is asked of the engine
}

TEST_F(E2e, LocalOriginRequestsGetTheLoadingPageAndRemoteOnesAreLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(start_at_page());
  auto [app, w, page] = started();
  for (const std::string address : {"quenfold-app://localhost/", "quenfold-app://localhost/x?y"}) {
    EXPECT_EQ(send(page, 3, address), 1u) << address;
    const auto response = record("response ");
    ASSERT_FALSE(response.empty());
    EXPECT_TRUE(response.back().starts_with("response 200 OK|")) << response.back();
    EXPECT_NE(response.back().find("Content-Type: text/html|"), std::string::npos);
    EXPECT_NE(response.back().find("Access-Control-Allow-Origin: https://www.quenfold.com|"),
              std::string::npos);
    EXPECT_TRUE(
        response.back().ends_with("<title>Quenfold</title><p>Loading Quenfold\xe2\x80\xa6</p>"))
        << response.back();
  }
  // Remote addresses are not the program's to answer.
  EXPECT_EQ(send(page, 3, "https://www.quenfold.com/"), 0u);
  EXPECT_EQ(record("unfiltered "),
            std::vector<std::string>{"unfiltered https://www.quenfold.com/"});

  close(w, app);
}

// The test build waits 1.5 s (not 15 s) for an unresponsive page.
TEST_F(E2e, RenderersThatExitReloadAtOnceBusyOnesOnlyAfterTheWaitThenTheErrorPage) {
  ASSERT_NO_FATAL_FAILURE(start_at_page());
  auto [app, w, page] = started();

  // Busy: reported every 200 ms, reloaded once it stayed so for the wait.
  ASSERT_EQ(send(page, 8, "hang 200"), 1u);
  ASSERT_TRUE(wait_for("process-failed 2", 4));
  EXPECT_TRUE(record("reload").empty());
  ASSERT_TRUE(wait_for("reload", 1));
  const auto busy = record("process-failed 2").size();
  EXPECT_GE(busy, 6u);
  Sleep(600);  // the reload replaced the busy renderer: no more reports
  EXPECT_EQ(record("process-failed 2").size(), busy);
  EXPECT_EQ(record("reload").size(), 1u);

  // A renderer that exited: at once; the fourth failure within 30 s gets the
  // error page, whose link leads to the page's address, also when it comes
  // again while the error page shows.
  for (std::size_t i = 2; i <= 3; ++i) {
    ASSERT_EQ(send(page, 4, "1"), 1u);
    ASSERT_TRUE(wait_for("reload", i));
  }
  EXPECT_TRUE(record("navigate-to-string ").empty());
  for (std::size_t i = 1; i <= 2; ++i) {
    ASSERT_EQ(send(page, 4, "1"), 1u);
    ASSERT_TRUE(wait_for("navigate-to-string ", i));
    const auto error_page = record("navigate-to-string ").back();
    EXPECT_NE(error_page.find("<h1>This page stopped working</h1>"), std::string::npos);
    EXPECT_NE(error_page.find("<a id=\"retry\" href=\"" + kStart + "\">Try again</a>"),
              std::string::npos)
        << error_page;
  }
  EXPECT_EQ(record("reload").size(), 3u);

  // "Try again" leaves the error page: the limit starts over.
  const std::size_t loads = record("committed " + kStart).size();
  ASSERT_EQ(send(page, 6, "go " + kStart), 1u);
  ASSERT_TRUE(wait_for("committed " + kStart, loads + 1));
  ASSERT_EQ(send(page, 4, "1"), 1u);
  ASSERT_TRUE(wait_for("reload", 4));
  EXPECT_EQ(record("navigate-to-string ").size(), 2u);
  close(w, app);
}

// The engine's browser process exits: the window gets a new engine (the old
// one's data folder held for two more tries), the same scripts and the page's
// last address, never a sign-in one; handoffs meanwhile redeem once each, in
// order. After three new engines within a minute the error page stays.
TEST_F(E2e, AfterTheBrowserProcessExitsTheWindowGetsANewEngineAndItsPageBack) {
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_FOLDER_HELD", L"2");
  auto& app = launch({L"quenfold://x?code=first"});
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_FOLDER_HELD", nullptr);
  const HWND w = wait_for_main_window(app.pid);
  ASSERT_NE(w, nullptr);
  const HWND handoff = handoff_window();
  ASSERT_NE(handoff, nullptr);
  ASSERT_TRUE(wait_for("navigate " + kRedeem + "first", 1));
  HWND page = wait_for_page(app, w);
  ASSERT_NE(page, nullptr);
  const auto scripts = record("add-script ");
  ASSERT_EQ(scripts.size(), 1u);
  Sleep(200);  // the redeem address is the page's last one

  ASSERT_EQ(send(page, 4, "0"), 1u);
  ASSERT_TRUE(wait_for("env released", 1));
  // Asked for while there is no engine: they go, in order, once it exists.
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) {
    const std::string code = "during" + std::to_string(i);
    expected.push_back(std::string("navigate ").append(kRedeem).append(code));
    EXPECT_EQ(send(handoff, 1542, "C:\\|C:\\q.exe|quenfold://x?code=" + code), TRUE);
  }
  ASSERT_TRUE(wait_for("navigate " + kRedeem + "during3", 1));
  const auto lines = all_records();
  const auto exited = std::find(lines.begin(), lines.end(), "process-failed 0");
  ASSERT_NE(exited, lines.end());
  std::vector<std::string> after;
  std::vector<std::string> refused;
  for (auto it = exited; it != lines.end(); ++it) {
    if (it->starts_with("navigate"))
      after.push_back(*it);
    if (it->starts_with("env refused"))
      refused.push_back(*it);
  }
  EXPECT_EQ(after, expected);
  EXPECT_EQ(refused.size(), 2u);
  EXPECT_EQ(redeems().size(), 5u);  // "first" once, then the four
  EXPECT_EQ(record("env created").size(), 2u);
  EXPECT_EQ(record("controller parent=quenfold-window").size(), 2u);
  EXPECT_EQ(record("add-script "), (std::vector<std::string>{scripts[0], scripts[0]}));
  EXPECT_EQ(record("settings devtools=0").size(), 2u);
  EXPECT_EQ(record("close").size(), 1u);  // the old controller
  EXPECT_EQ(wait_for_main_window(app.pid, 100), w);
  {
    // The keyboard focus is in the new page.
    const HWND fresh = FindWindowExW(w, nullptr, kPageClass, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, page);
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info));
    EXPECT_EQ(info.hwndFocus, fresh);
  }

  // Three new engines within the minute are all: the fourth shows the error
  // page, whose link leads to the last page that was no sign-in.
  for (std::size_t exits = 2; exits <= 4; ++exits) {
    page = nullptr;
    for (int i = 0; i < 250 && page == nullptr; ++i) {
      page = FindWindowExW(w, nullptr, kPageClass, nullptr);
      Sleep(20);
    }
    ASSERT_NE(page, nullptr);
    Sleep(200);  // the last load committed
    ASSERT_EQ(send(page, 4, "0"), 1u);
    ASSERT_TRUE(wait_for("env created", exits + 1, 15000));
    // Nothing asked for meanwhile: the page's last address, which was a
    // sign-in one, so the start address.
    if (exits < 4) {
      ASSERT_TRUE(wait_for("navigate " + kStart, exits));
    }
  }
  ASSERT_TRUE(wait_for("navigate-to-string ", 1));
  const auto error_page = record("navigate-to-string ");
  ASSERT_EQ(error_page.size(), 1u);
  // The branded page both backends show.
  EXPECT_NE(error_page[0].find("<h1>This page stopped working</h1>"), std::string::npos);
  EXPECT_NE(error_page[0].find("<a id=\"retry\" href=\"" + kStart + "\">Try again</a>"),
            std::string::npos)
      << error_page[0];
  EXPECT_EQ(redeems().size(), 5u);
  close(w, app);
}

// While the old browser process holds the data folder through every try, the
// window says the page stopped, and its "Try again" starts over.
TEST_F(E2e, WhenNoNewEngineCanBeMadeTheWindowOffersToTryAgain) {
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_FOLDER_HELD", L"10");  // every one of the tries
  auto& app = launch({});
  SetEnvironmentVariableW(L"QUENFOLD_STANDIN_FOLDER_HELD", nullptr);
  const HWND w = wait_for_main_window(app.pid);
  ASSERT_NE(w, nullptr);
  const HWND page = wait_for_page(app, w);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(wait_for("navigate " + kStart, 1));
  ASSERT_EQ(send(page, 4, "0"), 1u);
  const HWND stopped = wait_for_window(app.pid, L"quenfold-engine-stopped", nullptr, w);
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(record("env refused").size(), 10u);
  EXPECT_EQ(record("env created").size(), 1u);
  const HWND button = wait_for_window(app.pid, L"Button", L"Try again", stopped);
  ASSERT_NE(button, nullptr);
  const HWND text = FindWindowExW(stopped, nullptr, L"Static", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(window_text(text), L"This page stopped working.");

  SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_TRUE(wait_for("env created", 2));
  ASSERT_TRUE(wait_for("navigate " + kStart, 2));
  for (int i = 0; i < 100 && IsWindow(stopped); ++i)
    Sleep(20);
  EXPECT_FALSE(IsWindow(stopped));
  EXPECT_NE(wait_for_page(app, w), nullptr);
  close(w, app);
}

// Alt+Tab away and back: the keyboard focus returns into the page, not to the
// frame; a minimised window does not take it.
TEST_F(E2e, TheFocusGoesBackIntoThePageWhenTheWindowIsActivatedAgain) {
  ASSERT_NO_FATAL_FAILURE(start_at_page());
  auto [app, w, page] = started();
  const DWORD thread = GetWindowThreadProcessId(w, nullptr);
  const auto focus = [thread] {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
  };
  const auto wait_focus = [&](HWND expected) {
    for (int i = 0; i < 100 && focus() != expected; ++i)
      Sleep(20);
    return focus();
  };
  ASSERT_EQ(wait_focus(page), page);

  // Another program's window comes to the front, then this one again.
  const unique_window other(CreateWindowExW(0, L"STATIC", L"other",
                                            WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200,
                                            nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(other);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SetForegroundWindow(other.get());
    for (int i = 0; i < 100 && GetForegroundWindow() != other.get(); ++i)
      Sleep(20);
    ASSERT_EQ(GetForegroundWindow(), other.get());
    SetForegroundWindow(w);
    for (int i = 0; i < 100 && GetForegroundWindow() != w; ++i)
      Sleep(20);
    ASSERT_EQ(GetForegroundWindow(), w);
    EXPECT_EQ(wait_focus(page), page);
  }

  // Minimised, an activation moves no focus.
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(w));
  const std::size_t moves = record("move-focus ").size();
  SendMessageW(w, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, TRUE), 0);
  SendMessageW(w, WM_SETFOCUS, 0, 0);
  Sleep(100);
  EXPECT_EQ(record("move-focus ").size(), moves);
  close(w, app);
}

// Every step of the engine's set-up that can fail: the start stops with
// status 1, no window stays, nothing the engine gave is left open and no
// page is loaded.
TEST_F(E2e, AnEngineStepThatFailsStopsTheStartWithNothingLeftOpen) {
  struct row {
    const wchar_t* step;
    std::size_t controllers;  // asked for
    std::size_t closed;       // controllers given and closed again
  };
  const std::vector<row> rows = {
      {L"environment-sync", 0, 0}, {L"environment-async", 0, 0}, {L"controller", 1, 0},
      {L"script", 1, 1},           {L"navigate", 1, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(to_utf8(r.step));
    fs::remove(m_record);
    SetEnvironmentVariableW(L"QUENFOLD_STANDIN_FAIL", r.step);
    auto& app = launch({L"quenfold://x?code=lost"});
    SetEnvironmentVariableW(L"QUENFOLD_STANDIN_FAIL", nullptr);
    EXPECT_EQ(app.wait(15000), 1);
    EXPECT_EQ(wait_for_main_window(app.pid, 100), nullptr);
    EXPECT_EQ(record("controller ").size(), r.controllers);
    EXPECT_EQ(record("close").size(), r.closed);
    EXPECT_TRUE(record("navigate ").empty());
    EXPECT_TRUE(record("to-page ").empty());
  }
}

#pragma pack(push, 2)
struct icon_group_entry {  // one image of an icon group resource
  BYTE width;              // 0 stands for 256
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(ShippedResources, IconGroupVersionAndManifest) {
  const fs::path exe = testing::beside_me(L"quenfold.exe");
  const unique_library module(LoadLibraryExW(
      exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module);
  const auto resource = [&](LPCWSTR id, LPCWSTR type) -> std::string_view {
    const HRSRC found = FindResourceW(module.get(), id, type);
    if (found == nullptr)
      return {};
    return {static_cast<const char*>(LockResource(LoadResource(module.get(), found))),
            SizeofResource(module.get(), found)};
  };

  const std::string_view group = resource(MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, sizeof(count));
  ASSERT_EQ(group.size(), 6 + count * sizeof(icon_group_entry));
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    icon_group_entry e{};
    std::memcpy(&e, group.data() + 6 + i * sizeof(e), sizeof(e));
    EXPECT_EQ(e.width, e.height);
    EXPECT_EQ(e.bit_count, 32) << int(e.width);
    sizes.push_back(e.width == 0 ? 256 : e.width);
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  const std::string_view manifest = resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string_view::npos)
      << manifest;
  EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string_view::npos);

  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);  // 1.1.0.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  const auto text = [&](const std::wstring& name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
      return std::wstring(L"<missing>");
    return std::wstring(value);
  };
  EXPECT_EQ(text(L"ProductName"), L"Quenfold");
  EXPECT_EQ(text(L"FileDescription"), L"Quenfold");
  EXPECT_EQ(text(L"FileVersion"), L"1.1.0");
  EXPECT_EQ(text(L"ProductVersion"), L"1.1.0");
  EXPECT_EQ(text(L"CompanyName"), L"quenfold");
}

TEST_F(E2e, PageCallsPassThePolicyAndReachTheShell) {
  // Mail addresses go to the recording handler; telephone addresses to a
  // program that does not exist, so the shell refuses them.
  const auto mailto =
      handler_for(L"mailto", L"\"" + testing::beside_me(L"quenfold_e2e_url_handler.exe").wstring() +
                                 L"\" \"%1\"");
  const auto tel = handler_for(L"tel", L"\"C:\\quenfold-missing\\handler.exe\" \"%1\"");
  ASSERT_NO_FATAL_FAILURE(start_window());
  auto [app, w] = started_window();
  const HWND page = wait_for_page(app, w);
  ASSERT_NE(page, nullptr);
  const DWORD pid = app.pid;  // the lambda below takes this: clang 14 cannot capture a binding

  const auto deliver = [&](ULONG_PTR form, const std::string& text) {
    return static_cast<long>(send(page, form, text));
  };
  // Calls the page-side bridge and returns the answer envelope; Wine's shell
  // shows its own error box for a refused request, which is dismissed here.
  const auto call = [&](const std::string& origin, const std::string& name,
                        const std::string& args) {
    EXPECT_GT(deliver(1, origin + "\n" + name + "\n" + args), 0);
    const auto ids = record("bridge-call ");
    EXPECT_FALSE(ids.empty());
    const std::string id = ids.empty() ? "" : ids.back().substr(std::string("bridge-call ").size());
    const std::string prefix = "to-page {\"id\":\"" + id + "\",";
    const ULONGLONG until = GetTickCount64() + 15000;
    while (record(prefix).empty() && GetTickCount64() < until) {
      if (const HWND box = find_window_of(pid, L"#32770", L"Error"))
        PostMessageW(box, WM_COMMAND, IDOK, 0);
      Sleep(20);
    }
    const auto answers = record(prefix);
    return answers.size() == 1 ? answers[0].substr(std::string("to-page ").size())
                               : "<" + std::to_string(answers.size()) + " answers>";
  };
  const auto refused = [](const std::string& id_and_message) {
    return "\"ok\":false,\"payload\":\"" + id_and_message + "\"}";
  };

  // A call without the bridge key is dropped unanswered.
  deliver(2,
          "https://www.quenfold.com/\n9000\n{\"name\":\"plugin:opener|open_url\",\"args\":"
          "{\"url\":\"mailto:k@example.com\"}}");

  struct row {
    std::string origin;
    std::string name;
    std::string args;
    std::string answer_tail;  // the envelope after its id
  };
  const std::string mail = "mailto:someone@example.com?subject=Hi%20there&body=a%26b";
  // The origin is the engine's address of the calling document.
  const std::vector<row> rows = {
      {"https://other.quenfold.com/page", "plugin:opener|open_url", "{\"url\":\"" + mail + "\"}",
       refused("Command plugin:opener|open_url not allowed by ACL")},
      {"https://www.quenfold.com.example.net/", "plugin:opener|open_url",
       "{\"url\":\"" + mail + "\"}", refused("Command plugin:opener|open_url not allowed by ACL")},
      {"http://www.quenfold.com/", "plugin:opener|open_url", "{\"url\":\"" + mail + "\"}",
       refused("Command plugin:opener|open_url not allowed by ACL")},
      {"https://www.quenfold.com/?app=desktop", "plugin:opener|open_path", "{\"path\":\"C:\\\\\"}",
       refused("Command plugin:opener|open_path not allowed by ACL")},
      {"https://www.quenfold.com/", "plain", "{}", refused("Command plain not allowed by ACL")},
      {"quenfold-app://localhost/index.html", "plain", "{}", refused("Command plain not found")},
      {"quenfold-app://localhost.example/", "plain", "{}",
       refused("Command plain not allowed by ACL")},
      {"https://www.quenfold.com/", "plugin:opener|open_url", "{\"url\":\"ftp://example.com/x\"}",
       refused("Not allowed to open url ftp://example.com/x")},
      {"https://www.quenfold.com/a/b", "plugin:opener|reveal_item_in_dir",
       "{\"paths\":[\"C:\\\\quenfold-missing\\\\item.txt\"]}", refused("path doesn't exist")},
      {"https://quenfold.com/signed-in#x", "plugin:opener|open_url", "{\"url\":\"" + mail + "\"}",
       "\"ok\":true,\"payload\":null}"},
  };
  for (const auto& r : rows) {
    const std::string answer = call(r.origin, r.name, r.args);
    EXPECT_TRUE(answer.ends_with(r.answer_tail)) << r.origin << " " << r.name << ": " << answer;
  }
  // The granted mail address reached its handler whole.
  for (int i = 0; i < 500 && handler_record().empty(); ++i)
    Sleep(20);
  EXPECT_EQ(handler_record(), std::vector<std::string>{"opened " + mail});

  // The shell refuses the telephone address: its error code comes back.
  const std::string failed =
      call("https://www.quenfold.com/", "plugin:opener|open_url", "{\"url\":\"tel:+15550100\"}");
  EXPECT_NE(failed.find("\"ok\":false"), std::string::npos) << failed;
  EXPECT_TRUE(failed.ends_with(" (os error 2)\"}")) << failed;

  EXPECT_TRUE(record("to-page {\"id\":\"9000\"").empty());
  close(w, app);
}

// A page that made a call and went on to another document: the answer, which
// comes later from a worker, is not given to the new document; nor does one
// whose call arrived only after the new document committed (and so is
// answered into it) settle the new document's call of the same number.
TEST_F(E2e, AnAnswerForADocumentThatHasGoneIsNotGivenToTheNext) {
  const auto mailto =
      handler_for(L"mailto", L"\"" + testing::beside_me(L"quenfold_e2e_url_handler.exe").wstring() +
                                 L"\" \"%1\"");
  ASSERT_NO_FATAL_FAILURE(start_at_page());
  auto [app, w, page] = started();
  const std::string call =
      "https://quenfold.com/\nplugin:opener|open_url\n{\"url\":\"mailto:a@example.com\"}";
  const auto last_id = [&] {
    const auto ids = record("bridge-call ");
    return ids.empty() ? std::string() : ids.back().substr(std::string("bridge-call ").size());
  };
  const auto answer_to = [](const std::string& id) { return "to-page {\"id\":\"" + id + "\","; };
  struct row {
    ULONG_PTR form;  // 1: the page stays, 7: it navigates away at once, 9: the
                     // call arrives after the page navigated away
    bool answered;
  };
  for (const row r : {row{1, true}, row{7, false}, row{9, true}}) {
    SCOPED_TRACE(r.form);
    fs::remove(m_handler_record);
    ASSERT_GT(send(page, r.form, call), 0);
    const std::string id = last_id();
    ASSERT_FALSE(id.empty());
    std::string next;  // the new document's call of the same number
    if (r.form == 9) {
      ASSERT_EQ(send(page, 1, "https://quenfold.com/\nplain\n{}"), 1);
      next = last_id();
      ASSERT_NE(next, id);
      ASSERT_EQ(next.substr(next.find('-')), id.substr(id.find('-')));
    }
    for (int i = 0; i < 500 && handler_record().empty(); ++i)
      Sleep(20);
    ASSERT_EQ(handler_record().size(), 1u);  // the call ran
    if (r.answered) {
      EXPECT_TRUE(wait_for(answer_to(id), 1));
    }
    Sleep(300);
    EXPECT_EQ(record(answer_to(id)).size(), r.answered ? 1u : 0u);
    if (r.form == 1) {
      EXPECT_EQ(record("settled " + id).size(), 1u);
    } else if (r.form == 9) {
      // The new document's call is settled by its own answer only.
      EXPECT_TRUE(record("settled " + id).empty());
      EXPECT_EQ(record(answer_to(next)).size(), 1u);
      EXPECT_EQ(record("settled " + next).size(), 1u);
    }
  }
  close(w, app);
}

}  // namespace
}  // namespace quenfold::shell::win32
