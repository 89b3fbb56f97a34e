// A backend may use the facilities and the OS services below it.
#include "shell/facilities/opener/platform.h"
#include "shell/linux/backend_options.h"
