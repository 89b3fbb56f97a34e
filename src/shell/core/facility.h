// Facilities: named add-ons of the shell that bring native commands (a
// command group named like the facility), page scripts, a set-up action and
// an exit action.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/base/result.h"
#include "shell/core/access_table.h"

namespace quenfold::shell {

class app;

// Who called a command, as the bridge established it.
struct call_context {
  call_origin origin;
  std::string window_label;
  std::string webview_label;
  // The access entries that admitted the call (scopes hang off them).
  access_matches entries;
};

struct invocation {
  std::string_view command;  // the command within its group, e.g. "open_url"
  const nlohmann::json& args;
  const call_context& context;
};

// A command answers with a JSON result or an error message for the page.
using command_handler = std::function<result<nlohmann::json>(const invocation&)>;

struct command {
  command_handler run;
  // Blocking commands run on the shell's worker pool, never on the main thread.
  bool blocking = true;
};

class facility {
 public:
  virtual ~facility() = default;
  // Called once while the application is built, in the order facilities were
  // added; `settings` is the facility's entry of the configuration or null.
  // A facility may end the process here through app::end_during_build().
  virtual result<void> initialize(app& application, const nlohmann::json& settings) = 0;
  // Scripts for every top-level document, run after the bridge script and
  // before a window's own scripts.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // The command `name` of this facility's group, or nullptr.
  virtual const command* find_command(std::string_view /*name*/) const { return nullptr; }
};

}  // namespace quenfold::shell
