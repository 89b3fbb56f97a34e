// The options the engine's environment is created with: the browser
// arguments, language and target version of engine_options, and the local
// origin's scheme registered as a standard, secure scheme.
#pragma once

#include "webview2/uuids.h"

#include "shell/win32/engine.h"
#include "shell/win32/owned.h"

namespace quenfold::shell::win32 {

// A new options object over `options`; the engine reads it through its
// getters.
com_ptr<ICoreWebView2EnvironmentOptions> make_environment_options(const engine_options& options);

}  // namespace quenfold::shell::win32
