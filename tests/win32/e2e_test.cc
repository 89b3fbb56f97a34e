// The whole program under Wine: the test executable (built from the shipped
// entry with the recording engine) and the shipped executable are started as
// processes, and what they did is read back from the engine record, their
// windows, their exit status and the registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "shell/win32/owned.h"
#include "shell/win32/text.h"

namespace quenfold::shell::win32 {
namespace {

namespace fs = std::filesystem;

const std::string kRedeem = "https://www.quenfold.com/api/desktop/redeem?code=";

fs::path beside_me(const wchar_t* name) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / name;
}

struct process {
  unique_handle handle;
  DWORD pid = 0;

  // Exit status, or -1 when it is still running after `ms`.
  long wait(DWORD ms) const {
    if (WaitForSingleObject(handle.get(), ms) != WAIT_OBJECT_0)
      return -1;
    DWORD status = 0;
    GetExitCodeProcess(handle.get(), &status);
    return static_cast<long>(status);
  }
};

process start(const fs::path& exe, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + exe.wstring() + L"\"";
  for (const auto& a : args)
    line += L" \"" + a + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "cannot start " << exe.string() << ": " << os_error_text(GetLastError());
    return {};
  }
  CloseHandle(pi.hThread);
  return {unique_handle(pi.hProcess), pi.dwProcessId};
}

// The main window of a running instance (the engine draws nothing, so the
// window is only the frame with the fixed title).
HWND find_main_window(DWORD pid, DWORD ms = 10000) {
  const ULONGLONG until = GetTickCount64() + ms;
  while (GetTickCount64() < until) {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"quenfold-window", L"Quenfold")) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (owner == pid)
        return w;
    }
    Sleep(20);
  }
  return nullptr;
}

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    m_record = fs::temp_directory_path() / L"quenfold-e2e-record.txt";
    fs::remove(m_record);
    SetEnvironmentVariableW(L"QUENFOLD_ENGINE_RECORD", m_record.c_str());
  }
  void TearDown() override {
    for (auto& p : m_running) {
      if (p.wait(0) == -1)
        TerminateProcess(p.handle.get(), 99);
      p.wait(5000);
    }
    SetEnvironmentVariableW(L"QUENFOLD_ENGINE_RECORD", nullptr);
  }

  process& launch(std::vector<std::wstring> args, const wchar_t* exe = L"quenfold_e2e_app.exe") {
    m_running.push_back(start(beside_me(exe), args));
    return m_running.back();
  }

  std::vector<std::string> record(const std::string& prefix) const {
    std::ifstream in(m_record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix))
        lines.push_back(line);
    }
    return lines;
  }

  // Waits until the record holds `count` lines starting with `prefix`.
  bool wait_for(const std::string& prefix, std::size_t count, DWORD ms = 10000) const {
    const ULONGLONG until = GetTickCount64() + ms;
    while (GetTickCount64() < until) {
      if (record(prefix).size() >= count)
        return true;
      Sleep(20);
    }
    return false;
  }

  static void close(HWND w, const process& p) {
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.wait(10000), 0);
  }

  fs::path m_record;
  std::list<process> m_running;  // stable references
};

TEST_F(E2e, ColdStartWithADeepLinkRedeemsOnceAndSetsUpTheEngine) {
  auto& first = launch({L"quenfold://signin?code=a+b%2F"});
  const HWND w = find_main_window(first.pid);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wait_for("navigate ", 1));
  EXPECT_EQ(record("load "),
            std::vector<std::string>{"load https://www.quenfold.com/?app=desktop"});
  EXPECT_EQ(record("navigate "), std::vector<std::string>{"navigate " + kRedeem + "a+b%2F"});
  EXPECT_EQ(record("presence-check").size(), 1u);
  EXPECT_EQ(record("env arguments="),
            std::vector<std::string>{
                "env arguments=--disable-features=msWebOOUI,msPdfOOUI,"
                "msSmartScreenProtection --autoplay-policy=no-user-gesture-required"});
  EXPECT_EQ(record("env version="), std::vector<std::string>{"env version=145.0.3800.47"});
  const auto folder = record("env folder=");
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_TRUE(folder[0].ends_with("\\com.quenfold.desktop")) << folder[0];
  EXPECT_TRUE(fs::is_directory(to_wide(folder[0].substr(std::string("env folder=").size()))));
  close(w, first);
}

TEST_F(E2e, SecondLaunchesHandOverAndEndWithZero) {
  auto& first = launch({});
  const HWND w = find_main_window(first.pid);
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(w));

  // Without arguments: the window only comes forward.
  EXPECT_EQ(launch({}).wait(15000), 0);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(record("navigate ").empty());

  ShowWindow(w, SW_MINIMIZE);
  EXPECT_EQ(launch({L"quenfold://x?code=second"}).wait(15000), 0);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(record("navigate "), std::vector<std::string>{"navigate " + kRedeem + "second"});

  // Two arguments: no deep link.
  EXPECT_EQ(launch({L"--flag", L"quenfold://x?code=no"}).wait(15000), 0);
  EXPECT_EQ(record("navigate ").size(), 1u);
  EXPECT_EQ(find_main_window(first.pid, 100), w);  // still the one window
  close(w, first);
}

TEST_F(E2e, HandoffMessagesOfBothFormsAndWithoutSeparator) {
  auto& first = launch({});
  const HWND w = find_main_window(first.pid);
  ASSERT_NE(w, nullptr);
  const HWND handoff = FindWindowW(L"com.quenfold.desktop-sic", L"com.quenfold.desktop-siw");
  ASSERT_NE(handoff, nullptr);
  const auto send = [&](ULONG_PTR form, std::string payload) {
    COPYDATASTRUCT data{form, static_cast<DWORD>(payload.size()), payload.data()};
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(handoff, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                        10000, &answer);
    return answer;
  };
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_EQ(send(1542, "C:\\|C:\\q.exe|quenfold://x?code=bar"), TRUE);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(record("navigate "), std::vector<std::string>{"navigate " + kRedeem + "bar"});
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_EQ(send(1543, "quenfold://x?code=nosep"), TRUE);
  EXPECT_FALSE(IsIconic(w));  // brought forward, no deep link handled
  EXPECT_EQ(record("navigate ").size(), 1u);
  close(w, first);
}

TEST_F(E2e, SecondLaunchWithoutAHandoffWindowEndsAfterAboutASecond) {
  const unique_handle held(CreateMutexW(nullptr, TRUE, L"com.quenfold.desktop-sim"));
  ASSERT_TRUE(held);
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_EQ(launch({L"quenfold://x?code=lost"}).wait(15000), 0);
  const ULONGLONG took = GetTickCount64() - t0;
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 8000u);
  EXPECT_TRUE(record("navigate ").empty());
}

std::wstring registry_text(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[2048] = {};
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, buffer, &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return L"<missing>";
  }
  return buffer;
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
  auto& first = launch({});
  const HWND w = find_main_window(first.pid);
  ASSERT_NE(w, nullptr);
  const std::wstring exe = beside_me(L"quenfold_e2e_app.exe").wstring();
  // The setup hook registers right after the window exists.
  for (int i = 0; i < 250 && registry_text(root, L"URL Protocol") != L""; ++i)
    Sleep(20);
  EXPECT_EQ(registry_text(root, nullptr), L"URL:com.quenfold.desktop protocol");
  EXPECT_EQ(registry_text(root, L"URL Protocol"), L"");
  EXPECT_EQ(registry_text(root + L"\\DefaultIcon", nullptr), exe + L",0");
  EXPECT_EQ(registry_text(root + L"\\shell\\open\\command", nullptr), L"\"" + exe + L"\" \"%1\"");
  close(w, first);
}

TEST_F(E2e, WindowHasTheInnerSizeCentredAndAMinimum) {
  auto& first = launch({});
  const HWND w = find_main_window(first.pid);
  ASSERT_NE(w, nullptr);
  RECT client{};
  ASSERT_TRUE(GetClientRect(w, &client));
  const HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  const double scale = dpi / 96.0;
  EXPECT_EQ(client.right, static_cast<LONG>(1280 * scale + 0.5));
  EXPECT_EQ(client.bottom, static_cast<LONG>(820 * scale + 0.5));
  RECT outer{};
  GetWindowRect(w, &outer);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(outer.left, work.left + ((work.right - work.left) - (outer.right - outer.left)) / 2);
  EXPECT_EQ(outer.top, work.top + ((work.bottom - work.top) - (outer.bottom - outer.top)) / 2);

  // Shrinking below the minimum stops at 900 x 600 of inner size.
  MINMAXINFO limits{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  const LONG frame_x = (outer.right - outer.left) - client.right;
  const LONG frame_y = (outer.bottom - outer.top) - client.bottom;
  EXPECT_EQ(limits.ptMinTrackSize.x, static_cast<LONG>(900 * scale + 0.5) + frame_x);
  EXPECT_EQ(limits.ptMinTrackSize.y, static_cast<LONG>(600 * scale + 0.5) + frame_y);
  close(w, first);
}

TEST_F(E2e, WithoutTheIconResourceTheProgramStillStarts) {
  auto& first = launch({}, L"quenfold_e2e_app_without_icon.exe");
  const HWND w = find_main_window(first.pid);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);
  close(w, first);
}

TEST_F(E2e, ShippedExecutableShowsTheMissingEngineDialogAndEnds) {
  auto& shipped = launch({}, L"quenfold.exe");
  HWND dialog = nullptr;
  for (int i = 0; i < 500 && dialog == nullptr; ++i) {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, nullptr, L"Error")) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (owner == shipped.pid) {
        dialog = w;
        break;
      }
    }
    if (dialog == nullptr)
      Sleep(20);
  }
  ASSERT_NE(dialog, nullptr);
  // Wine's task dialog exposes its content through no window text; the
  // content itself is checked by the unit suite (missing_engine_text).
  EXPECT_EQ(shipped.wait(0), -1);  // waits for the user
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  const long status = shipped.wait(10000);
  EXPECT_NE(status, -1);
  EXPECT_NE(status, 0);  // the setup hook failed
}

}  // namespace
}  // namespace quenfold::shell::win32
