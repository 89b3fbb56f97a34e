/*
 * Turns a status, headers and body, or an error message, into the engine's answer to a
 * custom-scheme request. answer_local_request asks the sink for the path and passes what it gets
 * to finish_with.
 */
#include "shell/gtk/scheme_requests.h"

#include "shell/gtk/text_rules.h"
#include "shell/linux/glib_owner.h"

namespace quenfold::shell::gtk {

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  const glib::error_owner e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message));
  webkit_uri_scheme_request_finish_error(request, e.get());
}

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string_view body) {
  // Copies the body: the engine may read the stream after this function has returned and the
  // caller's buffer has gone.
  const glib::unique_bytes bytes(g_bytes_new(body.data(), body.size()));
  auto stream =
      glib::gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = glib::gobject_ptr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  // A string_view need not end in a null, which the C call needs.
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps a name that occurs twice as two headers; replacing would keep the last only.
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup);  // takes `soup`
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void answer_local_request(WebKitURISchemeRequest* request, window_sink& sink) {
  const std::string_view path = path_after_authority(webkit_uri_scheme_request_get_uri(request));
  const http_response r = sink.on_local_request(path);
  // Points into `r`, which therefore has to outlive the call below.
  const std::string* type = r.header("Content-Type");
  finish_with(request, r.status, type != nullptr ? *type : "application/octet-stream", r.headers,
              r.body);
}

}  // namespace quenfold::shell::gtk
