// The Windows implementations of the facilities' OS services.
#pragma once

#include <memory>

#include "shell/facilities/os_services_fwd.h"

namespace quenfold::shell::win32 {

// ShellExecuteExW for addresses, SHOpenFolderAndSelectItems for items.
std::shared_ptr<opener::platform> make_opener_platform();
// HKEY_CURRENT_USER\Software\Classes rows naming the running executable.
std::shared_ptr<deep_link::scheme_registrar> make_scheme_registrar();
// Named mutex, hidden handoff window and WM_COPYDATA.
std::shared_ptr<single_instance::instance_channel> make_instance_channel();

}  // namespace quenfold::shell::win32
