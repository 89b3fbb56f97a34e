// An OS service of the core reaching into the core above it.
#include "shell/base/result.h"
#include "shell/core/backend.h"
