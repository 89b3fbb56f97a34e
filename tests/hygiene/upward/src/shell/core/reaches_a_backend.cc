// The core reaching into a backend.
#include "shell/core/app.h"
#include "shell/gtk/gtk_backend.h"
