#include "wpt_data.h"

#include <cstdio>
#ifndef _WIN32
#include <unicode/uchar.h>
#endif
#include <fstream>
#include <sstream>

namespace quenfold::web::testing {
namespace {

int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size())
    return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0)
      return -1;
    v = v * 16 + d;
  }
  return v;
}

std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    const int v = hex4(text, i + 2);
    const bool high = v >= 0xD800 && v <= 0xDBFF;
    const bool low = v >= 0xDC00 && v <= 0xDFFF;
    if (high && i + 8 <= text.size() && text.substr(i + 6, 2) == "\\u") {
      const int w = hex4(text, i + 8);
      if (w >= 0xDC00 && w <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out += "\\uFFFD";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 5;
  }
  return out;
}

}  // namespace

nlohmann::json load_wpt(std::string_view name) {
  std::string path = QUENFOLD_WEB_WPT_DIR;
  path += '/';
  path += name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(buffer.str()), nullptr, false);
}

std::array<int, 2> idna_unicode_version() {
#ifndef _WIN32
  UVersionInfo v;
  u_getUnicodeVersion(v);
  return {v[0], v[1]};
#else
  return {0, 0};
#endif
}

std::string case_name(std::size_t index, std::string_view text) {
  std::string out = std::to_string(index);
  out.push_back('_');
  std::size_t kept = 0;
  for (char c : text) {
    if (kept == 40)
      break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      ++kept;
    }
  }
  return out;
}

}  // namespace quenfold::web::testing
