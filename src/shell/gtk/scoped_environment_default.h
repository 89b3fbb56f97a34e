// An environment variable given a value for one stretch of code only.
#pragma once

#include <string>

namespace quenfold::shell::gtk {

// Sets `name` to `value` for its lifetime when the environment has no `name`
// (a value the user set, whatever it is, stays exactly as it is), and removes
// it again when it goes, on every path. Not thread-safe: the environment is
// the process's, so it is for code that runs while nothing else reads it.
class scoped_environment_default {
 public:
  scoped_environment_default(std::string name, const std::string& value);
  ~scoped_environment_default();
  scoped_environment_default(const scoped_environment_default&) = delete;
  scoped_environment_default& operator=(const scoped_environment_default&) = delete;

  // Whether this scope set the variable (false when the user's value stands).
  bool applied() const { return m_applied; }

 private:
  std::string m_name;
  bool m_applied = false;
};

}  // namespace quenfold::shell::gtk
