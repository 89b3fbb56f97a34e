// The window-shell backend on GTK 3 and WebKitGTK 4.1: GTK windows with one
// web view each, the GLib main loop, the script bridge through a web process
// extension of ours (calls carry the origin the engine gives the calling
// document), and the local origin on a custom scheme of ours.
#pragma once

#include <memory>
#include <string>

#include "shell/core/backend.h"
#include "shell/linux/backend_options.h"

namespace quenfold::shell::gtk {

class gtk_backend final : public backend {
 public:
  explicit gtk_backend(linux_os::backend_options options = {});
  ~gtk_backend() override;
  gtk_backend(const gtk_backend&) = delete;
  gtk_backend& operator=(const gtk_backend&) = delete;

  result<void> create_loop(const app_config& config) override;
  bool engine_present() const override { return m_engine_present; }
  std::string local_origin() const override;
  std::string bridge_transport_script() const override;
  result<std::unique_ptr<native_window>> create_window(const native_window_params& params,
                                                       window_sink& sink) override;
  int run(loop_sink& sink) override;
  void post(std::function<void()> task) override;
  void quit(int status) override;

  class impl;

 private:
  std::unique_ptr<impl> m_impl;
  bool m_engine_present = false;
};

}  // namespace quenfold::shell::gtk
