// Where a download is saved: names that stay inside the download folder and
// never replace a file. Text only, no display needed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quenfold::shell::gtk {

// A file name that stays inside its folder: the last path segment of
// `suggested`, without control characters, not hidden and not "." or "..",
// at most 200 bytes (on a UTF-8 boundary); "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// `folder`/`name`, or the first of "`stem` (1)`ext`", "`stem` (2)`ext`", ...
// for which `taken` is false; the extension is the last dot's part of `name`.
std::string unused_path(std::string_view folder, std::string_view name,
                        const std::function<bool(const std::string&)>& taken);

}  // namespace quenfold::shell::gtk
