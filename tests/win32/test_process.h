// Helpers shared by the Wine suites that start the program as processes:
// starting one, finding its windows, sending it data, and a fixture that
// reads back the engine record the stand-in runtime writes.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32/owned.h"
#include "shell/win32/text.h"

namespace quenfold::shell::win32::testing {

// The test build of the program, beside the test executables.
inline constexpr wchar_t kProgram[] = L"quenfold_e2e_app.exe";

// A file next to the running test executable.
inline std::filesystem::path beside_me(const wchar_t* name) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / name;
}

// A started process.
struct process {
  unique_kernel_handle handle;
  unique_kernel_handle thread;  // held only while the process starts suspended
  DWORD pid = 0;

  // Exit status, or -1 while it still runs after `ms`.
  long wait(DWORD ms) const {
    if (WaitForSingleObject(handle.get(), ms) != WAIT_OBJECT_0)
      return -1;
    DWORD status = 0;
    GetExitCodeProcess(handle.get(), &status);
    return static_cast<long>(status);
  }
};

// Starts `exe` with each argument quoted (none holds a quote). With
// CREATE_SUSPENDED in `flags` the main thread's handle is kept for resuming.
// A process that cannot start fails the test and comes back empty.
inline process start(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                     DWORD flags = 0) {
  std::wstring line = L"\"" + exe.wstring() + L"\"";
  for (const auto& a : args)
    line += L" \"" + a + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &si, &pi)) {
    ADD_FAILURE() << "cannot start " << exe.string() << " with a command line of " << line.size()
                  << " characters: " << os_error_text(GetLastError());
    return {};
  }
  unique_kernel_handle thread(pi.hThread);
  if ((flags & CREATE_SUSPENDED) == 0)
    thread.reset();
  return {unique_kernel_handle(pi.hProcess), std::move(thread), pi.dwProcessId};
}

// A window of process `pid` with this class and title (null: any), below
// `parent` (null: a top-level one).
inline HWND find_window_of(DWORD pid, const wchar_t* window_class, const wchar_t* title,
                           HWND parent = nullptr) {
  HWND w = nullptr;
  while ((w = FindWindowExW(parent, w, window_class, title)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid)
      return w;
  }
  return nullptr;
}

// The same, waited for up to `ms`.
inline HWND wait_for_window(DWORD pid, const wchar_t* window_class, const wchar_t* title,
                            HWND parent = nullptr, DWORD ms = 10000) {
  const ULONGLONG until = GetTickCount64() + ms;
  HWND w = nullptr;
  while ((w = find_window_of(pid, window_class, title, parent)) == nullptr &&
         GetTickCount64() < until) {
    Sleep(20);
  }
  return w;
}

// The main window of a running instance (the frame with the fixed title).
inline HWND wait_for_main_window(DWORD pid, DWORD ms = 10000) {
  return wait_for_window(pid, L"quenfold-window", L"Quenfold", nullptr, ms);
}

// Sends `payload` (nullopt: no data pointer at all) as WM_COPYDATA of kind
// `form`; the answer, or nullopt when none came within `ms`.
inline std::optional<LRESULT> send_data(HWND to, ULONG_PTR form,
                                        const std::optional<std::string>& payload,
                                        UINT flags = SMTO_NORMAL, UINT ms = 10000) {
  COPYDATASTRUCT data{form, 0, nullptr};
  if (payload) {
    data.cbData = static_cast<DWORD>(payload->size());
    data.lpData = const_cast<char*>(payload->data());
  }
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), flags, ms,
                          &answer) == 0) {
    return std::nullopt;
  }
  return static_cast<LRESULT>(answer);
}

// A REG_SZ value under HKEY_CURRENT_USER, or "<missing>".
inline std::wstring hkcu_text(const std::wstring& key, const wchar_t* name) {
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

// The lines of `file` that start with `prefix`, without their line ends
// (\n or \r\n). Read as bytes: a text-mode read would end at a Ctrl+Z.
inline std::vector<std::string> lines_of(const std::filesystem::path& file,
                                         const std::string& prefix) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r'))
      line.pop_back();
    if (line.starts_with(prefix))
      lines.push_back(line);
  }
  return lines;
}

// A suite that starts the program as processes: each test gets a fresh engine
// record (a file named `record_name` in the temporary folder, which the
// stand-in runtime writes a line to for every call), and every process it
// started still running at its end is closed: asked through its main window
// when it has one, terminated when it has none or does not end.
class program_test : public ::testing::Test {
 protected:
  explicit program_test(const wchar_t* record_name)
      : m_record(std::filesystem::temp_directory_path() / record_name) {}

  void SetUp() override {
    std::filesystem::remove(m_record);
    SetEnvironmentVariableW(L"QUENFOLD_ENGINE_RECORD", m_record.c_str());
  }
  void TearDown() override {
    for (auto& p : m_running) {
      if (!p.handle || p.wait(0) != -1)
        continue;
      bool asked = false;
      for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"quenfold-window", nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == p.pid)
          asked = PostMessageW(w, WM_CLOSE, 0, 0) != FALSE || asked;
      }
      if (!asked || p.wait(10000) == -1)
        TerminateProcess(p.handle.get(), 99);
      p.wait(10000);
    }
    SetEnvironmentVariableW(L"QUENFOLD_ENGINE_RECORD", nullptr);
  }

  process& launch(const std::vector<std::wstring>& args, const wchar_t* exe = kProgram,
                  DWORD flags = 0) {
    m_running.push_back(start(beside_me(exe), args, flags));
    return m_running.back();
  }

  std::vector<std::string> record(const std::string& prefix) const {
    return lines_of(m_record, prefix);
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

  std::filesystem::path m_record;
  std::list<process> m_running;  // stable references
};

}  // namespace quenfold::shell::win32::testing
