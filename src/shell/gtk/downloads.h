// Downloads of the web views: only after a user gesture in the window, into
// the user's download folder, never over an existing file, and the user is
// told where the file went (or why it was not saved).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "shell/gtk/download_names.h"
#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {

// The XDG download folder, else ~/Downloads; created (0700) when missing.
// Empty when neither can be had.
std::string download_folder();

// What the downloads ask of the window that started them.
class download_host {
 public:
  // True once per user gesture: whether `view` may save the file at
  // `address` now (one stderr line when not).
  virtual bool take_download_gesture(WebKitWebView* view, std::string_view address) = 0;
  // Tells the user how a download of `view` ended.
  virtual void download_ended(WebKitWebView* view, bool saved, const std::string& text) = 0;

 protected:
  ~download_host() = default;
};

// Watches the context's downloads for as long as it lives.
class download_watch {
 public:
  download_watch(WebKitWebContext* context, download_host& host);
  ~download_watch();
  download_watch(const download_watch&) = delete;
  download_watch& operator=(const download_watch&) = delete;

 private:
  struct job;
  static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  void start(WebKitDownload* download);
  void end(job* finished);

  download_host& m_host;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  glib::signal_connection m_started;
  std::list<std::unique_ptr<job>> m_jobs;
};

}  // namespace quenfold::shell::gtk
