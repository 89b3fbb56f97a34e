// Process entry of the Windows executables: the command line read as UTF-16
// and converted to UTF-8, the Win32 backend over the web engine's loader
// library, the Windows OS services, then the start-up routine. The shipped
// executable and the end-to-end test executables are built from this file;
// the test ones name a stand-in engine library at compile time.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/config.h"
#include "lib/startup.h"
#include "shell/win32/backend.h"
#include "shell/win32/engine.h"
#include "shell/win32/icon.h"
#include "shell/win32/os_services.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"

namespace {

namespace win32 = quenfold::shell::win32;

std::vector<std::string> command_line_args() {
  std::vector<std::string> args;
  int count = 0;
  const win32::unique_local<LPWSTR> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv)
    return args;
  for (int i = 0; i < count; ++i)
    args.push_back(win32::to_utf8(argv.get()[i]));
  return args;
}

std::string working_directory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0)
    return {};
  std::wstring dir(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, dir.data());
  if (got == 0 || got >= n)
    return {};
  dir.resize(got);
  return win32::to_utf8(dir);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  quenfold::startup_environment env;
  env.args = command_line_args();
  env.working_directory = working_directory();
  env.build_config = [] {
    auto config = quenfold::config::build_app_config();
    if (config)
      config->window_icon = win32::load_icon_image();
    return config;
  };
#ifdef QUENFOLD_TEST_ENGINE_LIBRARY
  env.make_backend = [] {
    // The end-to-end build waits less for an unresponsive page and a new
    // engine.
    win32::engine_timing timing;
    timing.unresponsive_wait = std::chrono::milliseconds(QUENFOLD_TEST_UNRESPONSIVE_WAIT_MS);
    timing.recreate_retry = std::chrono::milliseconds(QUENFOLD_TEST_RECREATE_RETRY_MS);
    return win32::make_backend(win32::make_engine_loader(QUENFOLD_TEST_ENGINE_LIBRARY, timing));
  };
#else
  env.make_backend = [] { return win32::make_backend(win32::make_engine_loader()); };
#endif
  env.opener_platform = win32::make_opener_platform();
  env.scheme_registrar = win32::make_scheme_registrar();
  env.instance_channel = win32::make_instance_channel();
  return quenfold::run_startup(std::move(env));
}
