// The small pages the window shows in place of a page that cannot be shown:
// after a load failed, and after the web process kept dying. Text only, no
// display needed.
#pragma once

#include <string>
#include <string_view>

namespace quenfold::shell {

// `text` with &, <, >, " and ' written as character references.
std::string html_escape(std::string_view text);

// Shown when a load failed: the engine's error text and a "Try again" link to
// `retry_address`, followed only when the user asks.
std::string load_failure_page(std::string_view error_text, std::string_view retry_address);

// Shown when the web process died too often: a "Try again" link to
// `retry_address`.
std::string crash_page(std::string_view retry_address);

}  // namespace quenfold::shell
