/*
 * Sets up the engine in a fixed order: the data folder is made private before the engine gets a
 * path in it, and the data manager exists before the context built on it. A folder that cannot be
 * used fails the creation, while a missing script bridge is only reported. Scheme requests arrive
 * later in on_local_request, which reaches the windows through a router shared by the web_context
 * and the scheme's registration. Spell checking stays out of create and is started by its own
 * call.
 */
#include "shell/gtk/web_context.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/local_origin.h"
#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/scheme_requests.h"
#include "shell/gtk/text_rules.h"

namespace quenfold::shell::gtk {

// Looks a scheme request's web view up through the live context. Shared by
// the scheme's registration (freed when the engine's context goes); the
// context clears `host` when it goes first.
struct web_context::router {
  context_host* host = nullptr;
};

namespace {

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    // `data` is the registration's own shared_ptr, so the router can still be read after the
    // web_context has gone.
    context_host* host = static_cast<std::shared_ptr<web_context::router>*>(data)->get()->host;
    window_sink* sink =
        host != nullptr ? host->sink_for(webkit_uri_scheme_request_get_web_view(request)) : nullptr;
    // Covers both a cleared host and a view that no live window shows.
    if (sink == nullptr) {
      finish_with_error(request, "no window");
      return;
    }
    answer_local_request(request, *sink);
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing unwinds into GLib
  }
}

// The user's locales, most preferred first, as GLib reads them from the
// environment.
std::vector<std::string_view> user_locales() {
  std::vector<std::string_view> locales;
  // The list ends with a null and its strings belong to GLib, so the views are for immediate use,
  // not for keeping.
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name)
    locales.emplace_back(*name);
  return locales;
}

}  // namespace

result<void> make_private_folder(const std::string& folder) {
  // Succeeds for an existing folder without changing its mode, and the umask can take bits from
  // 0700 for a new one, so the mode is checked below.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    // Saved first, since building the message may change errno.
    const int code = errno;
    return fail("cannot create " + folder + ": " + g_strerror(code));
  }
  GStatBuf info{};
  if (g_stat(folder.c_str(), &info) != 0) {
    const int code = errno;
    return fail("cannot read " + folder + ": " + g_strerror(code));
  }
  if (!S_ISDIR(info.st_mode))
    return fail("cannot create " + folder + ": not a folder");
  // An existing folder keeps its mode; cookies and storage are the user's alone.
  if ((info.st_mode & 07777) != 0700 && g_chmod(folder.c_str(), 0700) != 0) {
    const int code = errno;
    return fail("cannot make " + folder + " private: " + g_strerror(code));
  }
  return {};
}

std::string web_extension_folder() {
  glib::gchar_owner executable(g_file_read_link("/proc/self/exe", nullptr));
  if (!executable)
    return {};
  glib::gchar_owner folder(g_path_get_dirname(executable.get()));
  glib::gchar_owner joined(
      g_build_filename(folder.get(), bridge_protocol::kExtensionFolder, nullptr));
  // Works on the text alone, removing any ".." parts; the folder need not exist, and create tests
  // for the library itself.
  glib::gchar_owner canonical(g_canonicalize_filename(joined.get(), nullptr));
  return canonical.get();
}

result<std::unique_ptr<web_context>> web_context::create(const std::string& data_home,
                                                         const std::string& identifier,
                                                         context_host& host) {
  // Without this check an empty identifier or "." would make data_home itself the engine's folder
  // and set its mode to 0700, and ".." would do that to its parent.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string::npos) {
    return fail("the application identifier `" + identifier + "` cannot name a folder");
  }
  const std::string folder = engine_data_folder(data_home, identifier);
  if (auto made = make_private_folder(folder); !made)
    return fail("the web engine's data folder: " + made.error().message);

  auto self = std::unique_ptr<web_context>(new web_context());
  const std::string cache = folder + "/cache";
  self->m_data = glib::gobject_ptr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Cookies stay in memory unless given a file.
  const std::string cookies = folder + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(self->m_data.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  self->m_context = glib::gobject_ptr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(self->m_data.get()));

  // The script bridge's transport. Without it the pages still show, but every
  // bridge call is refused: say so once.
  const std::string extensions = web_extension_folder();
  const std::string library = extensions + "/" + bridge_protocol::kExtensionFile;
  // With an empty folder name `library` would point into the root directory, so that case is
  // caught before the file test.
  if (extensions.empty() || !g_file_test(library.c_str(), G_FILE_TEST_IS_REGULAR)) {
    std::fprintf(stderr, "quenfold: the script bridge is not installed (%s is missing)\n",
                 library.c_str());
  } else {
    webkit_web_context_set_web_extensions_directory(self->m_context.get(), extensions.c_str());
  }

  const std::string tag = language_tag_from_locales(user_locales());
  const gchar* languages[] = {tag.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(self->m_context.get(), languages);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->m_context.get());
  const std::string local(kLocalScheme);
  // As a secure scheme, local content in an HTTPS page is not mixed content; as a CORS-enabled
  // one, it can be the target of cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, local.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, local.c_str());
  // The registration gets a heap-allocated shared_ptr of its own, deleted by the lambda when the
  // engine drops the scheme. The router thus lives until both it and the web_context have let go.
  self->m_router = std::make_shared<router>(router{&host});
  webkit_web_context_register_uri_scheme(
      self->m_context.get(), local.c_str(), &on_local_request,
      new std::shared_ptr<router>(self->m_router),
      [](gpointer data) { delete static_cast<std::shared_ptr<router>*>(data); });

  self->m_downloads.emplace(self->m_context.get(), host);
  return self;
}

void web_context::start_spell_checking() {
  if (m_spell_checking_started)
    return;
  // Set before the work, so a user without any dictionary is not tried again at the next focus.
  m_spell_checking_started = true;
  // The user's languages that have a dictionary; the engine loads only those,
  // and without any the checker stays off.
  const std::vector<std::string> spelling = spelling_languages_from_locales(user_locales());
  // These pointers refer to the strings in `spelling`, which must stay unchanged until the engine
  // has been called. The extra place is for the closing null.
  std::vector<const gchar*> spelling_names;
  spelling_names.reserve(spelling.size() + 1);
  for (const std::string& name : spelling)
    spelling_names.push_back(name.c_str());
  spelling_names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(m_context.get(), spelling_names.data());
  // Read back because the engine keeps only languages it found a dictionary for; an empty or null
  // list leaves checking disabled.
  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(m_context.get());
  webkit_web_context_set_spell_checking_enabled(
      m_context.get(), loaded != nullptr && loaded[0] != nullptr ? TRUE : FALSE);
}

web_context::~web_context() {
  // The download watch goes first, while the context and the host are still in place. Clearing the
  // host afterwards makes any later scheme request end in the "no window" error instead of
  // reaching a host that may be gone.
  m_downloads.reset();
  if (m_router)
    m_router->host = nullptr;
}

}  // namespace quenfold::shell::gtk
