#include "shell/core/asset_server.h"

#include <array>
#include <optional>

namespace quenfold::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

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
    if (ends_with(key, e.ext))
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
  std::string decoded = percent_decode(path);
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
      if (ends_with(key, ".html") && config.security.content_security_policy) {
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
