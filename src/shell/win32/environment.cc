#include "shell/win32/environment.h"

#include <windows.h>

#include <commctrl.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <system_error>

#include "shell/win32/dpi.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"

namespace quenfold::shell::win32 {
namespace {

using task_dialog_fn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

HRESULT CALLBACK dialog_callback(HWND /*dialog*/, UINT notification, WPARAM /*w*/, LPARAM l,
                                 LONG_PTR /*data*/) noexcept {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // The default verb of the address's handler; the dialog stays open.
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(l), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

std::optional<std::wstring> engine_data_folder(std::wstring_view identifier) {
  wchar_t* raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
  const unique_co_task<wchar_t> path(raw);
  if (FAILED(hr) || raw == nullptr)
    return std::nullopt;
  std::wstring folder(raw);
  if (!folder.empty() && folder.back() != L'\\')
    folder += L'\\';
  folder += identifier;
  return folder;
}

result<void> ensure_folder(const std::wstring& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec))
    return {};
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return fail("cannot create the web engine's data folder: " + ec.message() + " (os error " +
                std::to_string(ec.value()) + ")");
  return {};
}

std::wstring locale_name(LANGID language) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int n = LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH,
                                 LOCALE_ALLOW_NEUTRAL_NAMES);
  return n > 1 ? std::wstring(name, static_cast<std::size_t>(n - 1)) : std::wstring();
}

std::wstring user_language() {
  return locale_name(GetUserDefaultUILanguage());
}

engine_options make_engine_options(std::optional<std::wstring> folder, std::string local_origin) {
  engine_options o;
  o.local_origin = std::move(local_origin);
  o.user_data_folder = folder.value_or(std::wstring());
  o.additional_browser_arguments = kBrowserArguments;
  o.language = user_language();
  o.target_compatible_browser_version = kTargetBrowserVersion;
  return o;
}

std::wstring missing_engine_text() {
  std::wstring text = L"Could not find the WebView2 Runtime.\n\n";
  text += L"Make sure it is installed or download it from <A href=\"";
  text += kEngineDownloadPage;
  text += L"\">";
  text += kEngineDownloadPage;
  text += L"</A>\n\n";
  text +=
      L"You may have it installed on another user account, but it is not available for this one.\n";
  return text;
}

void show_missing_engine_dialog() {
  // Looked up at run time: the task dialog exists only in the common controls
  // of version 6, which the manifest selects.
  auto show = reinterpret_cast<task_dialog_fn>(
      reinterpret_cast<void*>(system_symbol(L"comctl32.dll", "TaskDialogIndirect")));
  if (show == nullptr)
    return;
  const std::wstring title = L"Error";
  const std::wstring content = missing_engine_text();
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = nullptr;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszMainInstruction = nullptr;
  config.pszContent = content.c_str();
  config.pfCallback = &dialog_callback;
  show(&config, nullptr, nullptr, nullptr);
}

}  // namespace quenfold::shell::win32
