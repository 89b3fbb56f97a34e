/*
 * Reduces a suggested name to one visible path segment, then finds a path in the folder that the
 * caller's predicate reports as free.
 */
#include "shell/gtk/download_names.h"

#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {

namespace {

constexpr std::size_t kMaxNameBytes = 200;

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  for (const char c : suggested) {
    // Unsigned, so the bytes of multi-byte UTF-8 characters, 0x80 and up, do not compare as below
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    name += (byte < 0x20 || byte == 0x7f) ? '_' : c;
  }
  glib::gchar_owner valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
  name = valid.get();
  // No hidden files and no names of the folder itself or its parent.
  while (!name.empty() && (name.front() == '.' || name.front() == ' '))
    name.erase(0, 1);
  // Measured after the UTF-8 repair, which can lengthen the name by putting a three-byte
  // replacement character for a bad byte.
  if (name.size() > kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes;
    // Steps back over continuation bytes to the start of a character: one filling bytes 199 to 201
    // is dropped whole, leaving 199 bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;
    name.resize(cut);
  }
  return name.empty() ? "download" : name;
}

std::string unused_path(std::string_view folder, std::string_view name,
                        const std::function<bool(const std::string&)>& taken) {
  std::string base(folder);
  if (!base.empty() && base.back() != '/')
    base += '/';
  std::string first = base + std::string(name);
  if (!taken(first))
    return first;
  const std::size_t dot = name.rfind('.');
  // A leading dot starts no extension: "a.tar.gz" becomes "a.tar (1).gz", while ".profile" becomes
  // ".profile (1)".
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_ext ? name.substr(0, dot) : name;
  const std::string_view ext = has_ext ? name.substr(dot) : std::string_view{};
  for (int n = 1;; ++n) {
    std::string candidate =
        base + std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
    if (!taken(candidate))
      return candidate;
  }
}

}  // namespace quenfold::shell::gtk
