/*
 * Decides which origins may ask to show notifications and keeps the answers in a text file. The
 * store reads the file once, when constructed, then answers from memory and rewrites the whole
 * file on each remember(). Parsing and formatting share one line format, so a change to it has to
 * be made in both.
 */
#include "shell/gtk/notification_permissions.h"

#include <glib.h>

#include <string>
#include <utility>

#include "shell/linux/glib_owner.h"
#include "web/ascii.h"

namespace quenfold::shell::gtk {
namespace {

constexpr std::string_view kAllow = "allow ";
constexpr std::string_view kDeny = "deny ";

}  // namespace

bool notification_origin_may_ask(std::string_view origin, std::string_view domain) {
  constexpr std::string_view scheme = "https://";
  if (domain.empty() || !origin.starts_with(scheme))
    return false;
  const std::string_view host = origin.substr(scheme.size());
  // A port, a path or user information makes it no default-port origin.
  if (host.empty() || host.find_first_of(":/@?#") != std::string_view::npos)
    return false;
  if (web::detail::iequals(host, domain))
    return true;
  // The dot check keeps out hosts that merely end in the same letters. For the domain
  // "example.org" (11 characters), "a.example.org" has a dot at index 13 - 11 - 1 = 1 and passes,
  // while "badexample.org" has 'd' at index 2 and fails.
  return host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
         web::detail::iequals(host.substr(host.size() - domain.size()), domain);
}

notification_answers parse_notification_answers(std::string_view text) {
  notification_answers answers;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is still read; the text then becomes empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    for (const auto& [prefix, allowed] : {std::pair{kAllow, true}, std::pair{kDeny, false}}) {
      if (!line.starts_with(prefix))
        continue;
      const std::string_view origin = line.substr(prefix.size());
      // A carriage return counts as a stray character, so lines ending in CR LF are skipped.
      if (!origin.empty() && origin.find_first_of(" \t\r") == std::string_view::npos)
        answers.insert_or_assign(std::string(origin), allowed);
    }
  }
  return answers;
}

std::string format_notification_answers(const notification_answers& answers) {
  std::string text;
  for (const auto& [origin, allowed] : answers) {
    text += allowed ? kAllow : kDeny;
    text += origin;
    text += '\n';
  }
  return text;
}

notification_store::notification_store(std::string path) : m_path(std::move(path)) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents(m_path.c_str(), &contents, &length, nullptr)) {
    const glib::gchar_owner owned(contents);
    m_answers = parse_notification_answers(std::string_view(contents, length));
  }
}

std::optional<bool> notification_store::answer(std::string_view origin) const {
  const auto it = m_answers.find(origin);
  // No value means the origin has no answer yet, which differs from a remembered false.
  if (it == m_answers.end())
    return std::nullopt;
  return it->second;
}

result<void> notification_store::remember(const std::string& origin, bool allowed) {
  m_answers.insert_or_assign(origin, allowed);
  const std::string text = format_notification_answers(m_answers);
  glib::error_owner e;
  if (!g_file_set_contents_full(m_path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, e.put()))
    return fail(std::string("cannot save the notification answers: ") + glib::message_of(e));
  return {};
}

}  // namespace quenfold::shell::gtk
