#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "shell/facilities/opener/platform.h"
#include "shell/win32/os_services.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"

namespace quenfold::shell::win32 {
namespace {

static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the shell-execute request is 112 bytes on x86-64");

// The error code of a refused shell-execute request. Some shells (Wine's,
// after its own error box) clear the thread's last error and report the
// failure only in `hInstApp`; that code is mapped to its Win32 equivalent so
// the answer never reads as success.
DWORD shell_execute_error(const SHELLEXECUTEINFOW& request, DWORD last_error) {
  if (last_error != ERROR_SUCCESS)
    return last_error;
  const auto code = reinterpret_cast<INT_PTR>(request.hInstApp);
  switch (code) {
    case 0:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    default:
      // The remaining codes (file or path not found, access denied, out of
      // memory, bad format) are Win32 error codes already.
      return code > 0 && code <= 32 ? static_cast<DWORD>(code) : ERROR_GEN_FAILURE;
  }
}

class win32_opener final : public opener::platform {
 public:
  result<void> open_url(std::string_view address) override {
    const std::wstring file = to_wide(address);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof(request);
    request.fMask = 0;
    request.hwnd = nullptr;
    request.lpVerb = nullptr;  // the default action of the scheme's handler
    request.lpFile = file.c_str();
    request.lpParameters = nullptr;
    request.lpDirectory = nullptr;
    request.nShow = SW_SHOWNORMAL;
    request.lpClass = nullptr;
    if (!ShellExecuteExW(&request))
      return fail(os_error_text(shell_execute_error(request, GetLastError())));
    return {};
  }

  opener::reveal_result reveal_in_folder(const std::filesystem::path& folder,
                                         std::span<const std::filesystem::path> items) override {
    // The file manager's interfaces need COM on this worker, for this call only.
    const com_apartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const unique_id_list folder_list(ILCreateFromPathW(folder.c_str()));
    if (!folder_list)
      return tl::unexpected(bad_item(folder));
    std::vector<unique_id_list> item_lists;
    std::vector<PCUITEMID_CHILD> children;
    for (const auto& item : items) {
      unique_id_list list(ILCreateFromPathW(item.c_str()));
      if (!list)
        return tl::unexpected(bad_item(item));
      children.push_back(ILFindLastID(list.get()));
      item_lists.push_back(std::move(list));
    }
    const HRESULT hr = SHOpenFolderAndSelectItems(
        folder_list.get(), static_cast<UINT>(children.size()), children.data(), 0);
    if (FAILED(hr)) {
      return tl::unexpected(opener::reveal_failure{opener::reveal_failure::kind::file_manager,
                                                   os_error_text(static_cast<unsigned long>(hr))});
    }
    return {};
  }

 private:
  static opener::reveal_failure bad_item(const std::filesystem::path& path) {
    return {opener::reveal_failure::kind::bad_item,
            "Failed to convert path '" + to_utf8(path.native()) + "' to ITEMIDLIST"};
  }
};

}  // namespace

std::shared_ptr<opener::platform> make_opener_platform() {
  return std::make_shared<win32_opener>();
}

}  // namespace quenfold::shell::win32
