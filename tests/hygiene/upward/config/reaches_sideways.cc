// The configuration reaching into the page scripts, a layer of its own height.
#include "page/page.h"
#include "shell/core/app_config.h"
