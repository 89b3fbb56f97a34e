#include "shell/facilities/opener/opener_facility.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "shell/facilities/opener/link_rule.h"
#include "web/url.h"

namespace quenfold::shell::opener {
namespace {

namespace fs = std::filesystem;

// Full names of the group's commands begin "plugin:" + the group + "|".
constexpr std::string_view kCommandPrefix = "plugin:opener|";
static_assert(kCommandPrefix.substr(std::string_view("plugin:").size(),
                                    opener_facility::kName.size()) == opener_facility::kName);

fs::path path_from_utf8(std::string_view text) {
  // char8_t text is read as UTF-8 on every platform (UTF-16 on Windows).
  std::u8string u8(text.size(), u8'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    u8[i] = static_cast<char8_t>(text[i]);
  return fs::path(u8);
}

std::string from_u8(const std::u8string& u8) {
  std::string s(u8.size(), '\0');
  for (std::size_t i = 0; i < u8.size(); ++i)
    s[i] = static_cast<char>(u8[i]);
  return s;
}

std::string utf8_text(const fs::path& p) {
  return from_u8(p.u8string());
}

// `text` made absolute against the working folder, without "." parts or a
// trailing separator, so that its parent is the folder that holds it.
result<fs::path> absolute_path(std::string_view text) {
  if (text.empty())
    return fail("cannot make an empty path absolute");
  if (text.find('\0') != std::string_view::npos)
    return fail("strings passed to WinAPI cannot contain NULs");
  std::error_code ec;
  const fs::path absolute = fs::absolute(path_from_utf8(text), ec);
  if (ec)
    return fail(os_error_text(ec));
  fs::path clean;
  for (const auto& part : absolute) {
    if (part.empty() || part == ".")
      continue;
    clean /= part;
  }
  return clean;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The file: address of an absolute path ("/a b" is "file:///a%20b",
// "C:\x" is "file:///C:/x", "\\host\share\x" is "file://host/share/x").
std::string file_address(const fs::path& absolute) {
  std::string generic = from_u8(absolute.generic_u8string());
  std::string out = "file://";
  if (generic.starts_with("//")) {
    generic.erase(0, 2);  // a network path: its first part is the host
  } else if (!generic.starts_with('/')) {
    out += '/';  // a drive letter
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : generic) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || c == '/' || c == ':') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string refusal(std::string_view what, std::string_view text,
                    std::optional<std::string_view> with) {
  std::string s = "Not allowed to open ";
  s += what;
  s += ' ';
  s += text;
  if (with) {
    s += " with ";
    s += *with;
  }
  return s;
}

}  // namespace

opener_facility::opener_facility(std::shared_ptr<platform> os) : m_platform(std::move(os)) {
  m_open_url.run = [this](const invocation& call) { return open_url(call); };
  m_reveal_item_in_dir.run = [this](const invocation& call) { return reveal_item_in_dir(call); };
  m_open_path.run = [this](const invocation& call) { return open_path(call); };
  // All three touch the OS and may be slow: never on the main thread.
  m_open_url.blocking = true;
  m_reveal_item_in_dir.blocking = true;
  m_open_path.blocking = true;
}

result<void> opener_facility::initialize(app& application, const nlohmann::json& /*settings*/) {
  if (!m_platform)
    return fail("no OS opener service was given for this platform");
  const access_table& table = application.config().access;

  m_group_scope = {};
  if (const auto it = table.group_scopes.find(kName); it != table.group_scopes.end()) {
    auto parsed = parse_scope(it->second);
    if (!parsed)
      return tl::unexpected(std::move(parsed.error()));
    m_group_scope = std::move(*parsed);
  }

  m_command_scopes.clear();
  for (const auto& [name, entries] : table.allowed) {
    if (!name.starts_with(kCommandPrefix))
      continue;
    for (const auto& entry : entries) {
      if (!entry.scope || m_command_scopes.contains(*entry.scope))
        continue;
      const auto it = table.command_scopes.find(*entry.scope);
      if (it == table.command_scopes.end())
        return fail("the scope `" + *entry.scope + "` of `" + name + "` is not defined");
      auto parsed = parse_scope(it->second);
      if (!parsed)
        return tl::unexpected(std::move(parsed.error()));
      m_command_scopes.emplace(*entry.scope, std::move(*parsed));
    }
  }
  return {};
}

std::vector<std::string> opener_facility::page_scripts() const {
  return {std::string(link_rule_script())};
}

const command* opener_facility::find_command(std::string_view name) const {
  if (name == kOpenUrl)
    return &m_open_url;
  if (name == kRevealItemInDir)
    return &m_reveal_item_in_dir;
  if (name == kOpenPath)
    return &m_open_path;
  return nullptr;
}

bool opener_facility::allowed(const call_context& context, target_kind what, std::string_view text,
                              std::optional<std::string_view> with) const {
  // The scopes of the entries that admitted the call, then the group's.
  constexpr std::size_t kFixed = access_matches::kInline + 1;
  std::array<const scope*, kFixed> fixed{};
  std::vector<const scope*> many;
  std::size_t count = 0;
  const auto add = [&](const scope* s) {
    if (count < kFixed && many.empty()) {
      fixed[count++] = s;
      return;
    }
    if (many.empty())
      many.assign(fixed.begin(), fixed.begin() + static_cast<std::ptrdiff_t>(count));
    many.push_back(s);
  };
  for (const access_entry* entry : context.entries) {
    if (!entry->scope)
      continue;
    if (const auto it = m_command_scopes.find(*entry->scope); it != m_command_scopes.end())
      add(&it->second);
  }
  add(&m_group_scope);
  const std::span<const scope* const> scopes =
      many.empty() ? std::span<const scope* const>(fixed.data(), count)
                   : std::span<const scope* const>(many);
  return scope_allows(scopes, what, text, with);
}

result<nlohmann::json> opener_facility::open_url(const invocation& call) const {
  auto args = decode_open_url_args(call.args);
  if (!args)
    return tl::unexpected(std::move(args.error()));
  // Every platform hands the address on as NUL-terminated text: one with a
  // NUL would be checked whole here and opened cut short there.
  if (args->url.find('\0') != std::string_view::npos) {
    return fail(
        "invalid args `url` for command `open_url`: the address contains a NUL character "
        "and cannot be opened as written");
  }
  if (!allowed(call.context, target_kind::address, args->url, args->with))
    return fail(refusal("url", args->url, args->with));
  if (args->with) {
    // Only a scope that names programs gets here; the platforms open with
    // the default handler only.
    return fail("opening with a named program is not supported: " + std::string(*args->with));
  }
  if (auto opened = m_platform->open_url(args->url); !opened)
    return tl::unexpected(std::move(opened.error()));
  return nullptr;
}

result<nlohmann::json> opener_facility::reveal_item_in_dir(const invocation& call) const {
  auto paths = decode_reveal_args(call.args);
  if (!paths)
    return tl::unexpected(std::move(paths.error()));

  // Every path is checked before anything is shown.
  std::vector<std::pair<fs::path, std::vector<fs::path>>> folders;
  for (const std::string_view text : *paths) {
    auto item = absolute_path(text);
    if (!item)
      return tl::unexpected(std::move(item.error()));
    std::error_code ec;
    if (!fs::exists(*item, ec))
      return fail("path doesn't exist");
    if (!item->has_relative_path())
      return fail("Path doesn't have a parent: " + utf8_text(*item));
    fs::path folder = item->parent_path();
    auto it = std::find_if(folders.begin(), folders.end(),
                           [&folder](const auto& f) { return f.first == folder; });
    if (it == folders.end()) {
      folders.emplace_back(std::move(folder), std::vector<fs::path>{});
      it = std::prev(folders.end());
    }
    it->second.push_back(std::move(*item));
  }

  for (const auto& [folder, items] : folders) {
    auto shown = m_platform->reveal_in_folder(folder, items);
    if (!shown && shown.error().what == reveal_failure::kind::bad_item)
      return fail(std::move(shown.error().message));
    // A file manager that failed for this folder is not reported.
  }
  return nullptr;
}

result<nlohmann::json> opener_facility::open_path(const invocation& call) const {
  auto args = decode_open_path_args(call.args);
  if (!args)
    return tl::unexpected(std::move(args.error()));
  auto absolute = absolute_path(args->path);
  if (!absolute)
    return tl::unexpected(std::move(absolute.error()));
  const std::string text = utf8_text(*absolute);
  if (!allowed(call.context, target_kind::path, text, args->with))
    return fail(refusal("path", text, args->with));
  if (args->with)
    return fail("opening with a named program is not supported: " + std::string(*args->with));
  const std::string address = file_address(*absolute);
  if (!web::parse(address))
    return fail("cannot open path " + text + ": it has no file address");
  if (auto opened = m_platform->open_url(address); !opened)
    return tl::unexpected(std::move(opened.error()));
  return nullptr;
}

}  // namespace quenfold::shell::opener
