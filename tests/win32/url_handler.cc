// A stand-in default handler for the end-to-end suite: the suite registers it
// as the shell's open command of a URL scheme, and it appends the address it
// was started with, one line, to the file named by QUENFOLD_URL_HANDLER_RECORD.
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/win32/text.h"

extern "C" int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
  wchar_t path[MAX_PATH] = {};
  if (argc < 2 || GetEnvironmentVariableW(L"QUENFOLD_URL_HANDLER_RECORD", path, MAX_PATH) == 0)
    return 2;
  std::FILE* out = _wfopen(path, L"ab");
  if (out == nullptr)
    return 1;
  std::string line = "opened " + quenfold::shell::win32::to_utf8(argv[1]) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fclose(out);
  return 0;
}
