// A backend may use the facilities below it.
#include "shell/facilities/opener/platform.h"
