#include "shell/gtk/downloads.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "shell/linux/glib_callback.h"

namespace quenfold::shell::gtk {
std::string download_folder() {
  std::string folder;
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg != nullptr)
    folder = xdg;
  else
    folder = std::string(g_get_home_dir()) + "/Downloads";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return {};
  return folder;
}

// One download in progress; its handlers go when it ends.
struct download_watch::job {
  download_watch* watch = nullptr;
  glib::gobject_ptr<WebKitDownload> download;
  glib::gobject_ptr<WebKitWebView> view;
  std::string destination;
  std::string error;
  std::optional<glib::signal_connection> decide;
  std::optional<glib::signal_connection> failed;
  std::optional<glib::signal_connection> finished;

  gboolean on_decide(WebKitDownload* d, gchar* suggested) {
    try {
      choose(d, suggested != nullptr ? suggested : "");
    } catch (...) {
      webkit_download_cancel(d);
    }
    return TRUE;
  }
  void on_failed(WebKitDownload* /*d*/, GError* failure) {
    // Ours or the engine's cancellation reports nothing to the user.
    if (failure != nullptr &&
        !g_error_matches(failure, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
      error = failure->message;
    else
      error = "cancelled";
  }
  // Emitted after failed as well: the one place the job ends.
  void on_finished(WebKitDownload* /*d*/) {
    // The watch frees the job after this handler has returned.
    glib::post_to_main(nullptr,
                       [alive = std::weak_ptr<bool>(watch->m_alive), owner = watch, self = this] {
                         if (!alive.expired())
                           owner->end(self);
                       });
  }

  void choose(WebKitDownload* d, const std::string& suggested) {
    const std::string folder = download_folder();
    if (folder.empty()) {
      error = "there is no download folder";
      webkit_download_cancel(d);
      return;
    }
    destination = unused_path(folder, safe_file_name(suggested), [](const std::string& path) {
      return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) != FALSE;
    });
    glib::gchar_owner uri(g_filename_to_uri(destination.c_str(), nullptr, nullptr));
    if (!uri) {
      error = "the file name cannot be used";
      webkit_download_cancel(d);
      return;
    }
    webkit_download_set_destination(d, uri.get());
  }
};

download_watch::download_watch(WebKitWebContext* context, download_host& host)
    : m_host(host),
      m_started(context,
                g_signal_connect(context, "download-started",
                                 G_CALLBACK(glib::thunk<&download_watch::on_started>), this)) {}

download_watch::~download_watch() {
  m_started.disconnect();
  m_alive.reset();
  for (auto& j : m_jobs) {
    j->decide.reset();
    j->failed.reset();
    j->finished.reset();
    webkit_download_cancel(j->download.get());
  }
  m_jobs.clear();
}

void download_watch::on_started(WebKitWebContext* /*context*/, WebKitDownload* download) {
  start(download);
}

void download_watch::start(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // A download no user asked for (a hidden frame's, say) is never saved.
  if (view == nullptr || !m_host.take_download_gesture(view)) {
    webkit_download_cancel(download);
    return;
  }
  auto j = std::make_unique<job>();
  job* raw = j.get();
  j->watch = this;
  j->download = glib::gobject_ptr<WebKitDownload>::retain(download);
  j->view = glib::gobject_ptr<WebKitWebView>::retain(view);
  // A file that appears under the chosen name meanwhile is not replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  j->decide.emplace(download, g_signal_connect(download, "decide-destination",
                                               G_CALLBACK(glib::thunk<&job::on_decide>), raw));
  j->failed.emplace(download, g_signal_connect(download, "failed",
                                               G_CALLBACK(glib::thunk<&job::on_failed>), raw));
  j->finished.emplace(download, g_signal_connect(download, "finished",
                                                 G_CALLBACK(glib::thunk<&job::on_finished>), raw));
  m_jobs.push_back(std::move(j));
}

void download_watch::end(job* done) {
  const auto it =
      std::find_if(m_jobs.begin(), m_jobs.end(), [done](const auto& j) { return j.get() == done; });
  if (it == m_jobs.end())
    return;
  const std::unique_ptr<job> j = std::move(*it);
  m_jobs.erase(it);
  if (j->error == "cancelled")
    return;
  if (j->error.empty())
    m_host.download_ended(j->view.get(), true, j->destination);
  else
    m_host.download_ended(j->view.get(), false, j->error);
}

}  // namespace quenfold::shell::gtk
