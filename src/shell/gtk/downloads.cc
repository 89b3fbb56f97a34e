#include "shell/gtk/downloads.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "shell/gtk/download_progress.h"
#include "shell/gtk/download_space.h"

namespace quenfold::shell::gtk {
namespace {

// The free space is read again after this much more data has come.
constexpr std::uint64_t kSpaceCheckBytes = std::uint64_t{256} << 10;

constexpr char kNoRoom[] =
    "there is not enough free space on the disk (a download leaves at least 5 % of it free, "
    "or 1 GiB)";

}  // namespace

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
  std::optional<glib::signal_connection> received;
  std::unique_ptr<download_progress> progress;
  std::uint64_t bytes = 0;
  std::uint64_t checked_at = 0;
  bool destination_refused = false;
  bool stopped = false;  // by us or the user: the engine's own error does not replace the reason

  static gboolean on_decide(WebKitDownload* download, gchar* suggested, gpointer data) {
    try {
      static_cast<job*>(data)->choose(download, suggested != nullptr ? suggested : "");
    } catch (...) {
      webkit_download_cancel(download);
    }
    return TRUE;
  }
  static void on_failed(WebKitDownload* /*download*/, GError* error, gpointer data) {
    try {
      auto* self = static_cast<job*>(data);
      if (self->stopped)
        return;
      // Ours or the engine's cancellation reports nothing to the user.
      self->destination_refused =
          g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION);
      if (error != nullptr &&
          !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        self->error = error->message;
      else
        self->error = "cancelled";
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
    }
  }
  static void on_received(WebKitDownload* /*download*/, guint64 length, gpointer data) {
    try {
      static_cast<job*>(data)->add(length);
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
    }
  }
  // Emitted after failed as well: the one place the job ends.
  static void on_finished(WebKitDownload* /*download*/, gpointer data) {
    try {
      auto* self = static_cast<job*>(data);
      self->received.reset();
      self->progress.reset();
      // The watch frees the job after this handler has returned.
      glib::post_to_main(
          nullptr, [alive = std::weak_ptr<bool>(self->watch->m_alive), watch = self->watch, self] {
            if (!alive.expired())
              watch->end(self);
          });
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
    }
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
    // An announced length that would not leave the floor is refused at once.
    WebKitURIResponse* response = webkit_download_get_response(d);
    const guint64 length =
        response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (const auto space = disk_space_of(folder);
        space && length > 0 && !leaves_floor(space->available, space->size, length)) {
      destination.clear();  // nothing was written there
      stop(kNoRoom);
      return;
    }
    webkit_download_set_destination(d, uri.get());
    glib::gchar_owner base(g_path_get_basename(destination.c_str()));
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view.get()));
    progress = std::make_unique<download_progress>(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                                   base.get(), [this] { stop("cancelled"); });
  }

  // Stops the download for `reason` ("cancelled" tells the user nothing).
  void stop(const std::string& reason) {
    if (stopped)
      return;
    stopped = true;
    error = reason;
    webkit_download_cancel(download.get());
  }

  void add(std::uint64_t length) {
    bytes += length;
    if (progress) {
      WebKitURIResponse* response = webkit_download_get_response(download.get());
      progress->update(bytes,
                       response != nullptr ? webkit_uri_response_get_content_length(response) : 0);
    }
    if (stopped || bytes - checked_at < kSpaceCheckBytes || destination.empty())
      return;
    checked_at = bytes;
    glib::gchar_owner folder(g_path_get_dirname(destination.c_str()));
    const auto space = disk_space_of(folder.get());
    if (space && !leaves_floor(space->available, space->size, kSpaceCheckBytes)) {
      std::fprintf(stderr, "quenfold: download stopped: %s\n", kNoRoom);
      stop(kNoRoom);
    }
  }

  // What a download that did not finish leaves: the engine's file in the
  // making, and the file itself (chosen unused, so it is the download's own)
  // unless the engine refused to write over one that appeared meanwhile.
  void remove_partial_files() const {
    if (destination.empty())
      return;
    for (const std::string& path : {destination + ".wkdownload", destination}) {
      if (path == destination && destination_refused)
        continue;
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
        g_remove(path.c_str());
    }
  }
};

download_watch::download_watch(WebKitWebContext* context, download_host& host)
    : m_host(host),
      m_started(context, g_signal_connect(context, "download-started",
                                          G_CALLBACK(&download_watch::on_started), this)) {}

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

void download_watch::on_started(WebKitWebContext* /*context*/, WebKitDownload* download,
                                gpointer self) {
  try {
    static_cast<download_watch*>(self)->start(download);
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
  }
}

void download_watch::start(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // A download no user asked for (a hidden frame's, say) is never saved.
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (view == nullptr || address == nullptr || !m_host.take_download_gesture(view, address)) {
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
  j->decide.emplace(
      download, g_signal_connect(download, "decide-destination", G_CALLBACK(&job::on_decide), raw));
  j->failed.emplace(download,
                    g_signal_connect(download, "failed", G_CALLBACK(&job::on_failed), raw));
  j->finished.emplace(download,
                      g_signal_connect(download, "finished", G_CALLBACK(&job::on_finished), raw));
  j->received.emplace(
      download, g_signal_connect(download, "received-data", G_CALLBACK(&job::on_received), raw));
  m_jobs.push_back(std::move(j));
}

void download_watch::end(job* done) {
  const auto it =
      std::find_if(m_jobs.begin(), m_jobs.end(), [done](const auto& j) { return j.get() == done; });
  if (it == m_jobs.end())
    return;
  const std::unique_ptr<job> j = std::move(*it);
  m_jobs.erase(it);
  if (!j->error.empty())
    j->remove_partial_files();
  if (j->error == "cancelled")
    return;
  if (j->error.empty())
    m_host.download_ended(j->view.get(), true, j->destination);
  else
    m_host.download_ended(j->view.get(), false, j->error);
}

}  // namespace quenfold::shell::gtk
