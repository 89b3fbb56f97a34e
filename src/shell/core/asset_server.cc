#include "shell/core/asset_server.h"

#include <array>
#include <optional>

#include "web/form_urlencoded.h"

namespace quenfold::shell {

const std::string* http_response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < k.size() && same; ++i) {
        same = (k[i] | 0x20) == (name[i] | 0x20);
      }
      if (same)
        return &v;
    }
  }
  return nullptr;
}

std::string_view mime_type_for(std::string_view key) {
  struct entry {
    std::string_view ext, type;
  };
  static constexpr std::array<entry, 9> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain"},
  }};
  for (const auto& e : kTypes) {
    if (key.ends_with(e.ext))
      return e.type;
  }
  return "application/octet-stream";
}

http_response serve_local_asset(const app_config& config, std::string_view request_path,
                                std::string_view allow_origin) {
  // 1. Everything from the first '?' or '#' on is dropped.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // 2. One trailing '/' goes, escapes are decoded, the leading '/' goes.
  if (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  std::string decoded = web::percent_decode(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  // 3. Look up the path, path.html, path/index.html, then index.html.
  const std::array<std::string, 4> candidates{"/" + decoded, "/" + decoded + ".html",
                                              "/" + decoded + "/index.html", "/index.html"};
  http_response response;
  for (const auto& key : candidates) {
    if (auto bytes = config.find_asset(key)) {
      response.status = 200;
      response.headers = {{"Content-Type", std::string(mime_type_for(key))},
                          {"Access-Control-Allow-Origin", std::string(allow_origin)}};
      // Pages go out unchanged unless a content-security policy is configured.
      if (key.ends_with(".html") && config.security.content_security_policy) {
        response.headers.emplace_back("Content-Security-Policy",
                                      *config.security.content_security_policy);
      }
      response.body = std::move(*bytes);
      return response;
    }
  }
  response.status = 500;
  response.headers = {{"Content-Type", "text/plain"},
                      {"Access-Control-Allow-Origin", std::string(allow_origin)}};
  response.body = "asset not found: " + decoded;
  return response;
}

}  // namespace quenfold::shell
