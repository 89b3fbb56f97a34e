#include <windows.h>

#include "shell/facilities/deep_link/registration.h"
#include "shell/facilities/deep_link/scheme_registrar.h"
#include "shell/win32/os_services.h"
#include "shell/win32/owned.h"
#include "web/unicode.h"

namespace quenfold::shell::win32 {
namespace {

using deep_link::registration_error;

// The running executable's path as the process reports it.
tl::expected<std::wstring, registration_error> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return tl::unexpected(registration_error{registration_error::kind::executable_path,
                                               static_cast<std::uint32_t>(GetLastError()),
                                               "GetModuleFileNameW"});
    }
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) {
      return tl::unexpected(registration_error{registration_error::kind::executable_path,
                                               ERROR_INSUFFICIENT_BUFFER, "GetModuleFileNameW"});
    }
    path.resize(path.size() * 2);
  }
}

const wchar_t* wide(const std::u16string& s) {
  return reinterpret_cast<const wchar_t*>(s.c_str());
}

class win32_scheme_registrar final : public deep_link::scheme_registrar {
 public:
  tl::expected<void, registration_error> register_scheme(
      const deep_link::registration_request& request) override {
    auto path = executable_path();
    if (!path)
      return tl::unexpected(std::move(path.error()));
    const std::u16string raw(path->begin(), path->end());
    const auto rows = deep_link::windows_registry_rows(web::utf8_to_utf16(request.scheme),
                                                       web::utf8_to_utf16(request.identifier), raw);
    for (const auto& row : rows) {
      HKEY opened = nullptr;
      LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide(row.key), 0, nullptr, 0,
                                       KEY_READ | KEY_WRITE, nullptr, &opened, nullptr);
      const unique_key key(opened);
      if (status != ERROR_SUCCESS) {
        return tl::unexpected(registration_error{registration_error::kind::os_call,
                                                 static_cast<std::uint32_t>(status),
                                                 "RegCreateKeyExW"});
      }
      const auto bytes = static_cast<DWORD>((row.data.size() + 1) * sizeof(char16_t));
      status = RegSetValueExW(key.get(), row.value_name.empty() ? nullptr : wide(row.value_name), 0,
                              REG_SZ, reinterpret_cast<const BYTE*>(row.data.c_str()), bytes);
      if (status != ERROR_SUCCESS) {
        return tl::unexpected(registration_error{registration_error::kind::os_call,
                                                 static_cast<std::uint32_t>(status),
                                                 "RegSetValueExW"});
      }
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<deep_link::scheme_registrar> make_scheme_registrar() {
  return std::make_shared<win32_scheme_registrar>();
}

}  // namespace quenfold::shell::win32
