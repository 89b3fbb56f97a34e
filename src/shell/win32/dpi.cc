/*
 * Sets the process's DPI awareness and answers DPI queries, stepping down to older calls where
 * newer ones are missing. Functions are fetched by name, cast by as() to their signature and
 * called only when non-null. Awareness should be set before any window exists, because Windows
 * reports scaled values to an unaware process. window_dpi falls back to primary_monitor_dpi, which
 * ends in a constant, so neither returns zero.
 */
#include "shell/win32/dpi.h"

#include <shellscalingapi.h>

#include "shell/win32/owned.h"

namespace quenfold::shell::win32 {
namespace {

template <class F>
F as(FARPROC p) {
  // Casting between function pointer types is how run-time lookups work.
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

using set_context_fn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using set_awareness_fn = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
using set_aware_fn = BOOL(WINAPI*)();
using dpi_for_monitor_fn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
using dpi_for_window_fn = UINT(WINAPI*)(HWND);
using adjust_for_dpi_fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

}  // namespace

FARPROC system_symbol(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  // No matching FreeLibrary follows, so returned pointers stay valid.
  if (m == nullptr)
    m = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m == nullptr ? nullptr : GetProcAddress(m, name);
}

dpi_awareness make_process_dpi_aware(const symbol_lookup& lookup) {
  if (auto set_context =
          as<set_context_fn>(lookup(L"user32.dll", "SetProcessDpiAwarenessContext"))) {
    // Systems that know only version 1 reject this value, hence the second try.
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
      return dpi_awareness::per_monitor_v2;
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
      return dpi_awareness::per_monitor;
    // Once the context function exists its outcome is final; the older calls below are not tried.
    return dpi_awareness::unaware;
  }
  if (auto set_awareness = as<set_awareness_fn>(lookup(L"shcore.dll", "SetProcessDpiAwareness"))) {
    return SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_DPI_AWARE))
               ? dpi_awareness::per_monitor_process
               : dpi_awareness::unaware;
  }
  if (auto set_aware = as<set_aware_fn>(lookup(L"user32.dll", "SetProcessDPIAware"))) {
    return set_aware() ? dpi_awareness::system : dpi_awareness::unaware;
  }
  return dpi_awareness::unaware;
}

unsigned primary_monitor_dpi() {
  // The primary monitor's top-left corner is the origin of the virtual screen.
  const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (auto get = as<dpi_for_monitor_fn>(system_symbol(L"shcore.dll", "GetDpiForMonitor"))) {
    UINT x = 0;
    UINT y = 0;
    if (SUCCEEDED(get(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x != 0)
      return x;
  }
  if (const unique_screen_dc dc(GetDC(nullptr)); dc) {
    const int dpi = GetDeviceCaps(dc.get(), LOGPIXELSX);
    if (dpi > 0)
      return static_cast<unsigned>(dpi);
  }
  return USER_DEFAULT_SCREEN_DPI;
}

unsigned window_dpi(HWND window) {
  if (auto get = as<dpi_for_window_fn>(system_symbol(L"user32.dll", "GetDpiForWindow"))) {
    // Zero means the window handle was invalid.
    if (const UINT dpi = get(window); dpi != 0)
      return dpi;
  }
  return primary_monitor_dpi();
}

SIZE frame_size(DWORD style, DWORD ex_style, unsigned dpi) {
  // Starting from an empty client area leaves only the frame: left -8, top -31, right 8, bottom 8
  // gives 16 by 39.
  RECT r{0, 0, 0, 0};
  bool done = false;
  if (auto adjust = as<adjust_for_dpi_fn>(system_symbol(L"user32.dll", "AdjustWindowRectExForDpi")))
    done = adjust(&r, style, FALSE, ex_style, dpi) != FALSE;
  // This fallback ignores `dpi`.
  if (!done)
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace quenfold::shell::win32
