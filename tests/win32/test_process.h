// Helpers shared by the Wine suites that start the program as a process and
// read back what it left in the registry.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "shell/win32/owned.h"

namespace quenfold::shell::win32::testing {

// A file next to the running test executable.
inline std::filesystem::path beside_me(const wchar_t* name) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / name;
}

// A started process.
struct process {
  unique_handle handle;
  unique_handle thread;  // held only while the process starts suspended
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

}  // namespace quenfold::shell::win32::testing
