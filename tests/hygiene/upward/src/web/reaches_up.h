// A web primitive that reaches up into the program.
#pragma once

#include "lib/startup.h"
#include "web/url.h"
