// DPI awareness of the process and the DPI values the window placement uses.
// Every call that newer Windows versions added is looked up by name at run
// time, so the program also starts where it is missing.
#pragma once

#include <windows.h>

#include <functional>

namespace quenfold::shell::win32 {

enum class dpi_awareness {
  per_monitor_v2,       // awareness context, version 2
  per_monitor,          // awareness context, version 1
  per_monitor_process,  // the older per-process call (shcore)
  system,               // system DPI awareness
  unaware,              // none of the calls was available or worked
};

// Resolves `name` in the system library `module` (e.g. L"user32.dll"), or null.
using symbol_lookup = std::function<FARPROC(const wchar_t* module, const char* name)>;

// The process-wide lookup: modules loaded by name, kept loaded.
FARPROC system_symbol(const wchar_t* module, const char* name);

// Makes the process DPI aware with the first call that works: the
// per-monitor v2 context; if that call fails, the per-monitor context; where
// contexts do not exist, per-monitor awareness by the per-process call; where
// that does not exist either, system awareness.
dpi_awareness make_process_dpi_aware(const symbol_lookup& lookup = &system_symbol);

// DPI of the primary monitor (96 when it cannot be read).
unsigned primary_monitor_dpi();
// DPI of `window` (the primary monitor's when the call is missing).
unsigned window_dpi(HWND window);
// The width and height the system adds around the client area of a window
// with these styles at `dpi`.
SIZE frame_size(DWORD style, DWORD ex_style, unsigned dpi);

}  // namespace quenfold::shell::win32
