// Backend-neutral code with a platform header.
#include <windows.h>

#include "shell/core/app.h"
