// The web context of the backend's windows: the private data folder, the
// script bridge's web process extension, the local origin's scheme, the
// engine language and the downloads.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/base/result.h"
#include "shell/core/backend.h"
#include "shell/gtk/downloads.h"
#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {

// Creates `folder` with its parents, private to the user (0700), and makes
// an existing one private too; whatever the umask.
result<void> make_private_folder(const std::string& folder);

// The folder our web process extension is loaded from: next to the running
// executable (see bridge_protocol.h), never the current directory. Empty when
// the executable's path cannot be read.
std::string web_extension_folder();

// What the context asks of the windows.
class context_host : public download_host {
 public:
  // The sink of the live window showing `view`; null when there is none.
  virtual window_sink* sink_for(WebKitWebView* view) = 0;

 protected:
  ~context_host() = default;
};

class web_context {
 public:
  // The data folder is `data_home`/`identifier`.
  static result<std::unique_ptr<web_context>> create(const std::string& data_home,
                                                     const std::string& identifier,
                                                     context_host& host);
  ~web_context();
  web_context(const web_context&) = delete;
  web_context& operator=(const web_context&) = delete;

  WebKitWebContext* get() const { return m_context.get(); }

  // Turns the spell-checker on in the user's languages. Loading its
  // dictionaries takes the main thread tens of milliseconds and several MiB,
  // so it waits until a page first puts the focus in a text field; once.
  void start_spell_checking();

  // Looks a scheme request's web view up through the live context.
  struct router;

 private:
  web_context() = default;

  glib::gobject_ptr<WebKitWebsiteDataManager> m_data;
  glib::gobject_ptr<WebKitWebContext> m_context;
  std::shared_ptr<router> m_router;
  std::optional<download_watch> m_downloads;
  bool m_spell_checking_started = false;
};

}  // namespace quenfold::shell::gtk
