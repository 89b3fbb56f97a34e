// The opener's OS services on a freedesktop.org desktop: GIO's default-handler
// launch for addresses, and the file manager's ShowItems request on the
// session bus for revealing items.
#pragma once

#include "shell/facilities/opener/platform.h"

namespace quenfold::shell::linux_os {

class gio_opener_platform final : public opener::platform {
 public:
  result<void> open_url(std::string_view address) override;
  opener::reveal_result reveal_in_folder(const std::filesystem::path& folder,
                                         std::span<const std::filesystem::path> items) override;
};

}  // namespace quenfold::shell::linux_os
