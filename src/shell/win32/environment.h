// The environment the web engine runs in: its per-user data folder, the
// browser arguments, the language and the target version, and the dialog the
// user sees when the engine is not installed.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/base/result.h"
#include "shell/win32/engine.h"

namespace quenfold::shell::win32 {

inline constexpr std::wstring_view kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
    L" --autoplay-policy=no-user-gesture-required";
inline constexpr std::wstring_view kTargetBrowserVersion = L"145.0.3800.47";
inline constexpr std::wstring_view kEngineDownloadPage =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// The local application data folder joined with `identifier`, or nullopt
// when the system cannot name the local application data folder.
std::optional<std::wstring> engine_data_folder(std::wstring_view identifier);
// Creates `folder` with any missing parents; an existing folder is fine.
result<void> ensure_folder(const std::wstring& folder);
// The locale name of `language`, neutral names (a language without a
// region) allowed; empty when it cannot be converted.
std::wstring locale_name(LANGID language);
// The user's default UI language as a locale name (see locale_name).
std::wstring user_language();
// The options the environment is created with for the data folder `folder`
// and the program's own origin `local_origin`.
engine_options make_engine_options(const std::optional<std::wstring>& folder,
                                   std::string local_origin);

// The dialog's content: three paragraphs, the second with the download link.
std::wstring missing_engine_text();
// Shows the missing-engine task dialog and returns when it is closed. A
// dialog that cannot be shown is ignored.
void show_missing_engine_dialog();

}  // namespace quenfold::shell::win32
