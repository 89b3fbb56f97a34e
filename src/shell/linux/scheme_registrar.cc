#include "shell/linux/scheme_registrar.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "shell/linux/glib_owner.h"

namespace quenfold::shell::linux_os {
namespace {

using deep_link::registration_error;

tl::unexpected<registration_error> failed(registration_error::kind what, int code,
                                          std::string detail) {
  return tl::unexpected(
      registration_error{what, static_cast<std::uint32_t>(code), std::move(detail)});
}

// A desktop-entry string value: backslash and line breaks escaped.
std::optional<std::string> string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          return std::nullopt;
        out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> exec_value_for(std::string_view executable) {
  std::string quoted = "\"";
  for (const char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += "\" %u";
  return string_value(quoted);
}

std::optional<std::string> desktop_entry_for(std::string_view scheme, std::string_view identifier,
                                             std::string_view product_name,
                                             std::string_view executable) {
  auto exec = exec_value_for(executable);
  auto name = string_value(product_name);
  auto comment = string_value("URL:" + std::string(identifier) + " protocol");
  if (!exec || !name || !comment)
    return std::nullopt;
  std::string entry = "[Desktop Entry]\nType=Application\n";
  entry += "Name=" + *name + "\n";
  entry += "Comment=" + *comment + "\n";
  entry += "Exec=" + *exec + "\n";
  entry += "Terminal=false\nNoDisplay=true\n";
  entry += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  return entry;
}

namespace {

// The program an entry's Exec line starts (its first word), if it has one.
std::optional<std::string> exec_program(GKeyFile* keys) {
  const glib::gchar_owner exec(
      g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  glib::unique_strv argv;
  if (!exec || !g_shell_parse_argv(exec.get(), nullptr, argv.put(), nullptr) ||
      argv.get()[0] == nullptr) {
    return std::nullopt;
  }
  return std::string(argv.get()[0]);
}

// Whether a desktop entry named `id` in the system data folders starts
// `executable` (its Exec line's program is that path).
bool system_entry_starts(const std::string& id, std::string_view executable) {
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    const std::string path = std::string(*dir) + "/applications/" + id;
    const glib::unique_key_file keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), path.c_str(), G_KEY_FILE_NONE, nullptr))
      continue;
    if (exec_program(keys.get()) == executable)
      return true;
  }
  return false;
}

// Whether `text`, the per-user entry, is one this program writes, for
// whichever executable it names: exactly the entry the registration would
// write for the program of its Exec line. A user's own entry is never that.
bool is_our_entry(std::string_view text, const deep_link::registration_request& request) {
  const glib::unique_key_file keys(g_key_file_new());
  if (!g_key_file_load_from_data(keys.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return false;
  const auto program = exec_program(keys.get());
  if (!program)
    return false;
  const auto expected =
      desktop_entry_for(request.scheme, request.identifier, request.product_name, *program);
  return expected && *expected == text;
}

// GIO rewrites mimeapps.list with the process's umask; another user must not
// be able to change which program opens the user's addresses.
void keep_mimeapps_unwritable_by_others() {
  const std::string file = std::string(g_get_user_config_dir()) + "/mimeapps.list";
  GStatBuf st;
  if (g_lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 022) != 0)
    g_chmod(file.c_str(), static_cast<int>(st.st_mode & 07755));
}

}  // namespace

tl::expected<void, registration_error> xdg_scheme_registrar::register_scheme(
    const deep_link::registration_request& request) {
  using kind = registration_error::kind;
  glib::error_owner e;
  const glib::gchar_owner executable(g_file_read_link("/proc/self/exe", e.put()));
  if (!executable)
    return failed(kind::executable_path, e.get()->code, "read /proc/self/exe");
  // The entry is UTF-8 text: a path that is not cannot be named in it.
  if (!g_utf8_validate(executable.get(), -1, nullptr))
    return failed(kind::executable_path, 0, "executable path is not UTF-8");
  auto entry =
      desktop_entry_for(request.scheme, request.identifier, request.product_name, executable.get());
  if (!entry)
    return failed(kind::executable_path, 0, "executable path has control characters");

  // GIO finds entries only in the XDG folders, so the entry goes there.
  const std::string folder = std::string(g_get_user_data_dir()) + "/applications";
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
    return failed(kind::os_call, errno, "create the applications folder");
  const std::string id = std::string(request.identifier) + ".desktop";
  const std::string file = folder + "/" + id;
  if (system_entry_starts(id, executable.get())) {
    // An installed package's entry already starts this executable and shows
    // the program in the menus; a per-user entry of the same name would hide
    // it there and take over the scheme. Drop one that a start of this or
    // another build of the program wrote, and use the system's.
    gchar* raw = nullptr;
    gsize size = 0;
    if (g_file_get_contents(file.c_str(), &raw, &size, nullptr)) {
      const glib::gchar_owner old(raw);
      if (is_our_entry(std::string_view(old.get(), size), request))
        g_unlink(file.c_str());
    }
  } else {
    // Private to the user whatever the umask: the entry decides what runs
    // for the scheme.
    glib::error_owner write_error;
    if (!g_file_set_contents_full(file.c_str(), entry->c_str(), static_cast<gssize>(entry->size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, write_error.put())) {
      return failed(kind::os_call, write_error.get()->code, "write the desktop entry");
    }
  }
  auto info = glib::gobject_ptr<GDesktopAppInfo>::adopt(g_desktop_app_info_new(id.c_str()));
  if (!info)
    return failed(kind::os_call, 0, "load the desktop entry");
  const std::string type = "x-scheme-handler/" + std::string(request.scheme);
  glib::error_owner default_error;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(),
                                          default_error.put())) {
    keep_mimeapps_unwritable_by_others();
    return failed(kind::os_call, default_error.get()->code, "set the default handler");
  }
  keep_mimeapps_unwritable_by_others();
  return {};
}

}  // namespace quenfold::shell::linux_os
