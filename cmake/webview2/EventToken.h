// The SDK header names this file with capitals; mingw-w64 ships it in lower
// case, which matters on case-sensitive file systems.
#pragma once
#include <eventtoken.h>
