// An OS service reaching into the backend library it loads.
#include "shell/facilities/opener/platform.h"
#include "shell/gtk/gtk_backend.h"
