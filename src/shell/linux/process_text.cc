/*
 * Arguments and working directory go through one GLib conversion, so text with replaced bytes no
 * longer names the original path.
 */
#include "shell/linux/process_text.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>

#include "shell/linux/glib_owner.h"

namespace quenfold::shell::linux_os {

std::string utf8_with_replacement(std::string_view bytes) {
  const glib::gchar_owner valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid ? std::string(valid.get()) : std::string();
}

std::vector<std::string> utf8_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Stops at a null entry even if argc counts further.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i)
    args.push_back(utf8_with_replacement(argv[i]));
  return args;
}

std::string current_directory_utf8() {
  // g_get_current_dir falls back to "/" when getcwd fails; ask directly so
  // an unknown directory stays empty.
  std::string buffer(256, '\0');
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr)
      return utf8_with_replacement(buffer.c_str());
    // Only ERANGE, a buffer too small, is worth a retry; sizes double from 256 bytes, and the last
    // one tried is 2 MiB, since 1 MiB still passes this test.
    if (errno != ERANGE || buffer.size() > (1u << 20))
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quenfold::shell::linux_os
