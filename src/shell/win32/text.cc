#include "shell/win32/text.h"

#include <windows.h>

#include <cstdint>

#include "shell/win32/owned.h"
#include "web/unicode.h"

namespace quenfold::shell::win32 {

// wchar_t is a UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::string to_utf8(std::wstring_view text) {
  return web::utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring to_wide(std::string_view text) {
  const std::u16string wide = web::utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string os_error_text(unsigned long code) {
  unique_local<wchar_t> buffer;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  std::wstring message;
  if (n != 0 && buffer)
    message.assign(buffer.get(), n);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return to_utf8(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quenfold::shell::win32
