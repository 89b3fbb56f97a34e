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
#include "shell/linux/window_icon.h"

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

// The characters the Desktop Entry rules reserve: an argument of an Exec line
// that holds one must be quoted.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

bool needs_quoting(std::string_view argument) {
  return argument.empty() || argument.find_first_of(kReservedInExec) != std::string_view::npos;
}

// The Exec value starting `executable` with the address: the path as one
// argument, double-quoted (", `, $ and \ escaped) when `quoted`, % doubled
// either way, then the URL field code, escaped as a string value.
std::optional<std::string> exec_value(std::string_view executable, bool quoted) {
  std::string line = quoted ? "\"" : "";
  for (const char c : executable) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\'))
      line += '\\';
    if (c == '%')
      line += '%';
    line += c;
  }
  line += quoted ? "\" %u" : " %u";
  return string_value(line);
}

// The keys an entry needs to be the window's own: the icon and window class
// are the identifier (the Wayland app id and WM_CLASS the program sets), and
// launchers pass a start-up token.
std::string window_keys(const std::string& identifier) {
  return "Icon=" + identifier + "\nStartupNotify=true\nStartupWMClass=" + identifier + "\n";
}

}  // namespace

std::optional<std::string> exec_value_for(std::string_view executable) {
  return exec_value(executable, needs_quoting(executable));
}

std::optional<std::string> desktop_entry_for(std::string_view scheme, std::string_view identifier,
                                             std::string_view product_name,
                                             std::string_view executable) {
  auto exec = exec_value_for(executable);
  auto name = string_value(product_name);
  auto comment = string_value("URL:" + std::string(identifier) + " protocol");
  auto id = string_value(identifier);
  if (!exec || !name || !comment || !id)
    return std::nullopt;
  std::string entry = "[Desktop Entry]\nType=Application\n";
  entry += "Name=" + *name + "\n";
  entry += "Comment=" + *comment + "\n";
  entry += "Exec=" + *exec + "\n";
  entry += window_keys(*id);
  entry += "Terminal=false\nNoDisplay=true\n";
  entry += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  return entry;
}

std::optional<std::string> launch_alias_for(std::string_view identifier,
                                            std::string_view product_name,
                                            std::string_view executable) {
  auto exec = exec_value_for(executable);
  auto name = string_value(product_name);
  auto id = string_value(identifier);
  if (!exec || !name || !id)
    return std::nullopt;
  return "[Desktop Entry]\nType=Application\nName=" + *name + "\nExec=" + *exec + "\nIcon=" + *id +
         "\nTerminal=false\nNoDisplay=true\nStartupNotify=true\n";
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

// The entry earlier versions wrote: the path always quoted, no window keys.
std::optional<std::string> previous_entry_for(const deep_link::registration_request& request,
                                              std::string_view executable) {
  auto exec = exec_value(executable, true);
  auto name = string_value(request.product_name);
  auto comment = string_value("URL:" + std::string(request.identifier) + " protocol");
  if (!exec || !name || !comment)
    return std::nullopt;
  return "[Desktop Entry]\nType=Application\nName=" + *name + "\nComment=" + *comment +
         "\nExec=" + *exec + "\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/" +
         std::string(request.scheme) + ";\n";
}

// Whether `text`, a per-user file, is one this program (this version or an
// earlier one) writes, for whichever executable it names: exactly what it
// would write for the program of its Exec line. A user's own entry is never
// that.
bool is_ours(std::string_view text, const deep_link::registration_request& request, bool alias) {
  const glib::unique_key_file keys(g_key_file_new());
  if (!g_key_file_load_from_data(keys.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return false;
  const auto program = exec_program(keys.get());
  if (!program)
    return false;
  if (alias)
    return launch_alias_for(request.identifier, request.product_name, *program) == text;
  return desktop_entry_for(request.scheme, request.identifier, request.product_name, *program) ==
             text ||
         previous_entry_for(request, *program) == text;
}

void remove_if_ours(const std::string& file, const deep_link::registration_request& request,
                    bool alias) {
  gchar* raw = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &raw, &size, nullptr))
    return;
  const glib::gchar_owner old(raw);
  if (is_ours(std::string_view(old.get(), size), request, alias))
    g_unlink(file.c_str());
}

// Private to the user whatever the umask: the entry decides what runs.
tl::expected<void, registration_error> write_private(const std::string& file,
                                                     const std::string& text) {
  glib::error_owner e;
  if (!g_file_set_contents_full(file.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, e.put())) {
    return failed(registration_error::kind::os_call, e.get()->code, "write " + file);
  }
  return {};
}

// The icon a per-user entry names, in the user's icon theme (the package
// installs it in the system's): the embedded 128 x 128 PNG.
std::string user_icon_file(std::string_view identifier) {
  return std::string(g_get_user_data_dir()) + "/icons/hicolor/128x128/apps/" +
         std::string(identifier) + ".png";
}

bool holds(const std::string& file, std::string_view bytes) {
  gchar* raw = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &raw, &size, nullptr))
    return false;
  const glib::gchar_owner old(raw);
  return std::string_view(old.get(), size) == bytes;
}

tl::expected<void, registration_error> write_user_icon(const std::string& file) {
  const std::string_view png = embedded_icon_png();
  // Unchanged, so the desktop has no theme change to reload at every start.
  if (holds(file, png))
    return {};
  const glib::gchar_owner folder(g_path_get_dirname(file.c_str()));
  if (g_mkdir_with_parents(folder.get(), 0755) != 0)
    return failed(registration_error::kind::os_call, errno, "create the icon folder");
  glib::error_owner e;
  if (!g_file_set_contents_full(file.c_str(), png.data(), static_cast<gssize>(png.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, e.put())) {
    return failed(registration_error::kind::os_call, e.get()->code, "write " + file);
  }
  return {};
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
  // A launcher given a name that ends in ".desktop" (gtk-launch) takes it
  // for the file's: for such an identifier a small entry named the
  // identifier itself, without the scheme, lets it start the program.
  const bool aliased = request.identifier.ends_with(".desktop");
  const std::string alias_file = folder + "/" + std::string(request.identifier);
  std::optional<std::string> alias;
  const std::string icon_file = user_icon_file(request.identifier);
  bool own_icon = false;
  if (system_entry_starts(id, executable.get())) {
    // An installed package's entry already starts this executable and shows
    // the program in the menus; a per-user entry of the same name would hide
    // it there and take over the scheme. Drop what a start of this or
    // another build of the program wrote, and use the system's.
    remove_if_ours(file, request, false);
    if (aliased)
      remove_if_ours(alias_file, request, true);
    if (holds(icon_file, embedded_icon_png()))
      g_unlink(icon_file.c_str());
  } else {
    if (auto written = write_private(file, *entry); !written)
      return written;
    if (aliased)
      alias = launch_alias_for(request.identifier, request.product_name, executable.get());
    own_icon = true;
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
  if (alias) {
    if (auto written = write_private(alias_file, *alias); !written)
      return written;
  }
  if (own_icon)
    return write_user_icon(icon_file);
  return {};
}

}  // namespace quenfold::shell::linux_os
