// The user's answers to the service's requests to show notifications: which
// origins may ask at all, and the answers remembered per origin in a file of
// the program's data folder, so each origin is asked once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/base/result.h"

namespace quenfold::shell::gtk {

// Whether a document of `origin` (serialised, "https://host" or with a port)
// may ask: https on the default port, its host `domain` or below it.
bool notification_origin_may_ask(std::string_view origin, std::string_view domain);

// Answers by origin, true for allowed.
using notification_answers = std::map<std::string, bool, std::less<>>;

// The file's text: one line per origin, "allow ORIGIN" or "deny ORIGIN".
// Lines of any other form are skipped; a later line for an origin wins.
notification_answers parse_notification_answers(std::string_view text);
std::string format_notification_answers(const notification_answers& answers);

class notification_store {
 public:
  // Reads `path`; a missing or unreadable file holds no answers.
  explicit notification_store(std::string path);

  std::optional<bool> answer(std::string_view origin) const;
  const notification_answers& answers() const { return m_answers; }
  // Remembers the answer and replaces the file atomically (a new file renamed
  // over it, private to the user). Kept in memory even when the write fails.
  result<void> remember(const std::string& origin, bool allowed);

 private:
  std::string m_path;
  notification_answers m_answers;
};

}  // namespace quenfold::shell::gtk
