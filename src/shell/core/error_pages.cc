/*
 * Builds complete HTML error pages as strings, with styles inline and no script. Both public page
 * functions pass a heading, a detail and a retry address to one template, which escapes all three
 * as it inserts them, so callers hand over plain text; text escaped beforehand would show its
 * references literally.
 */
#include "shell/core/error_pages.h"

namespace quenfold::shell {
namespace {

// Both pages share the look of the loading page: centred text, the product
// name, one button. No script: the link is the retry.
std::string page(std::string_view heading, std::string_view detail,
                 std::string_view retry_address) {
  std::string s =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quenfold</title><style>"
      "html,body{height:100%;margin:0}"
      "body{display:flex;align-items:center;justify-content:center;font:15px/1.5 sans-serif;"
      "background:#f6f7f9;color:#1d2330}"
      "main{max-width:32em;padding:2em;text-align:center}"
      "h1{font-size:1.3em;margin:0 0 .6em}p{margin:0 0 1.4em;color:#4a5160}"
      "a{display:inline-block;padding:.55em 1.4em;border-radius:6px;background:#2f5bd3;"
      "color:#fff;text-decoration:none}a:focus,a:hover{background:#2249b3}"
      "</style></head><body><main><h1>";
  s += html_escape(heading);
  s += "</h1><p>";
  s += html_escape(detail);
  s += "</p><a id=\"retry\" href=\"";
  // The browser decodes the references when it reads the attribute, so an address ending in
  // "?a=1&b=2" is written with "&amp;" yet followed unchanged.
  s += html_escape(retry_address);
  s += "\">Try again</a></main></body></html>";
  return s;
}

}  // namespace

// Works in one pass over the input, so the "&" of a reference it has just written is not escaped
// again: "<b" becomes "&lt;b". Bytes of multi-byte UTF-8 characters match no case and are copied
// as they are.
std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string load_failure_page(std::string_view error_text, std::string_view retry_address) {
  return page("Quenfold cannot reach the service", error_text, retry_address);
}

std::string crash_page(std::string_view retry_address) {
  return page("This page stopped working", "Quenfold had to stop the page several times.",
              retry_address);
}

}  // namespace quenfold::shell
