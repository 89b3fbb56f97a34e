/* Reads the pages of a running installer or uninstaller from outside, as a
 * user sees them, for windows_installer_test.py (built with mingw-w64, run
 * under Wine next to the installer).
 *
 *   installer_ui_probe <title prefix> <pages>
 *
 * Waits for a top-level window whose title starts with the prefix, then for
 * each of <pages> pages prints the page's window title, and for a components
 * page every option of its list: the option's name, whether the name fits the
 * list's width, and the description the page shows while the pointer is over
 * the option. Between pages it presses the default button (Next); after the
 * last one it presses Cancel (and Yes when asked whether to quit) and waits
 * until the window is gone. One line a fact, UTF-8:
 *
 *   title <text>
 *   option <fits 0|1> <name>
 *   description <text>
 *
 * Status 0 when the window was found, read and closed, 1 otherwise. Reading the list
 * needs its items in the installer's memory: the probe allocates a buffer
 * there for each tree-view message.
 */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

/* After windows.h, whose types it uses. */
#include <commctrl.h>

enum { kComponentsList = 1032, kDescription = 1043, kNext = 1, kCancel = 2 };

static HWND g_found;
static const wchar_t* g_prefix;

static BOOL CALLBACK match_title(HWND window, LPARAM unused) {
  (void)unused;
  wchar_t title[256];
  if (IsWindowVisible(window) && GetWindowTextW(window, title, 256) > 0 &&
      wcsncmp(title, g_prefix, wcslen(g_prefix)) == 0) {
    g_found = window;
    return FALSE;
  }
  return TRUE;
}

static HWND g_question;
static DWORD g_pid;

/* A message box of the probed process with a Yes button. */
static BOOL CALLBACK match_question(HWND window, LPARAM unused) {
  (void)unused;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == g_pid && window != g_found && IsWindowVisible(window) &&
      GetDlgItem(window, IDYES) != NULL) {
    g_question = window;
    return FALSE;
  }
  return TRUE;
}

/* One line: the prefix, then the text as it is (trailing spaces kept). */
static void print_line(const char* prefix, const wchar_t* text) {
  char out[1024];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
  printf("%s%s\n", prefix, n > 0 ? out : "");
  fflush(stdout);
}

/* The current inner page: the dialog child of the outer window. */
static HWND inner_page(HWND outer) {
  HWND child = NULL;
  while ((child = FindWindowExW(outer, child, L"#32770", NULL)) != NULL) {
    if (IsWindowVisible(child))
      return child;
  }
  return NULL;
}

static void move_pointer(HWND list, POINT at) {
  POINT screen = at;
  ClientToScreen(list, &screen);
  SetCursorPos(screen.x, screen.y);
  Sleep(200);
  PostMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
  Sleep(200);
}

/* The options of a components list with their fit and description. */
static int read_options(HWND page, HWND list, HANDLE process) {
  SIZE_T size = sizeof(TVITEMW) + 512 * sizeof(wchar_t);
  char* remote = VirtualAllocEx(process, NULL, size, MEM_COMMIT, PAGE_READWRITE);
  if (remote == NULL)
    return 1;
  RECT client;
  GetClientRect(list, &client);
  HTREEITEM item = (HTREEITEM)SendMessageW(list, TVM_GETNEXTITEM, TVGN_ROOT, 0);
  for (; item != NULL;
       item = (HTREEITEM)SendMessageW(list, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item)) {
    TVITEMW query = {0};
    query.mask = TVIF_TEXT;
    query.hItem = item;
    query.pszText = (wchar_t*)(remote + sizeof(TVITEMW));
    query.cchTextMax = 512;
    wchar_t name[512] = {0};
    SIZE_T done = 0;
    if (!WriteProcessMemory(process, remote, &query, sizeof query, &done) ||
        !SendMessageW(list, TVM_GETITEMW, 0, (LPARAM)remote) ||
        !ReadProcessMemory(process, remote + sizeof(TVITEMW), name, sizeof name - sizeof(wchar_t),
                           &done))
      return 1;

    /* The text's own rectangle (TRUE), the item handle going in first. */
    RECT text;
    *(HTREEITEM*)&text = item;
    if (!WriteProcessMemory(process, remote, &text, sizeof text, &done) ||
        !SendMessageW(list, TVM_GETITEMRECT, TRUE, (LPARAM)remote) ||
        !ReadProcessMemory(process, remote, &text, sizeof text, &done))
      return 1;
    int fits = text.right <= client.right && text.left >= client.left;
    print_line(fits ? "option 1 " : "option 0 ", name);

    /* The pointer moved from the list's empty bottom corner onto the
     * option's name, as a user would move it: the page describes an option
     * when the pointer comes to it. */
    POINT empty = {client.left + 2, client.bottom - 2};
    POINT at = {(text.left + text.right) / 2, (text.top + text.bottom) / 2};
    move_pointer(list, empty);
    move_pointer(list, at);
    Sleep(300);
    wchar_t description[512] = {0};
    GetWindowTextW(GetDlgItem(page, kDescription), description, 512);
    print_line("description ", description);
  }
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: installer_ui_probe <title prefix> <pages>\n");
    return 2;
  }
  g_prefix = argv[1];
  int pages = _wtoi(argv[2]);
  for (int i = 0; i < 300 && g_found == NULL; ++i) {
    EnumWindows(match_title, 0);
    if (g_found == NULL)
      Sleep(100);
  }
  if (g_found == NULL) {
    fprintf(stderr, "no window titled %ls...\n", g_prefix);
    return 1;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(g_found, &pid);
  HANDLE process =
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (process == NULL)
    return 1;
  int status = 0;
  for (int page = 0; page < pages && status == 0; ++page) {
    Sleep(1000);
    wchar_t title[256] = {0};
    GetWindowTextW(g_found, title, 256);
    print_line("title ", title);
    HWND inner = inner_page(g_found);
    HWND list = inner != NULL ? GetDlgItem(inner, kComponentsList) : NULL;
    if (list != NULL && IsWindowVisible(list))
      status = read_options(inner, list, process);
    if (page + 1 < pages)
      SendMessageW(GetDlgItem(g_found, kNext), BM_CLICK, 0, 0);
  }
  /* Cancel, and answer Yes when the installer asks whether to quit. */
  PostMessageW(GetDlgItem(g_found, kCancel), BM_CLICK, 0, 0);
  g_pid = pid;
  for (int i = 0; i < 100 && IsWindow(g_found); ++i) {
    Sleep(100);
    g_question = NULL;
    EnumWindows(match_question, 0);
    if (g_question != NULL)
      PostMessageW(GetDlgItem(g_question, IDYES), BM_CLICK, 0, 0);
  }
  CloseHandle(process);
  if (IsWindow(g_found)) {
    fprintf(stderr, "the window stayed open after Cancel\n");
    status = 1;
  }
  return status;
}
