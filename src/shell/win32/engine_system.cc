// The engine loader of the shipped executable. The system web engine is
// reached only through the interface in engine.h; this build carries no
// binding from that interface to the installed engine runtime, so the
// presence check reports the engine as unavailable and the program shows the
// missing-engine dialog.
#include "shell/win32/engine.h"

namespace quenfold::shell::win32 {
namespace {

constexpr std::string_view kNoBinding = "this build has no binding to the system web engine";

class system_engine_loader final : public engine_loader {
 public:
  result<std::wstring> available_browser_version() override {
    return fail(std::string(kNoBinding));
  }
  void create_environment(const engine_options& /*options*/, environment_ready done) override {
    done(fail(std::string(kNoBinding)));
  }
};

}  // namespace

std::shared_ptr<engine_loader> make_engine_loader() {
  return std::make_shared<system_engine_loader>();
}

}  // namespace quenfold::shell::win32
