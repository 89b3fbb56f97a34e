#!/usr/bin/env bash
# Formatting and static analysis: clang-format (check only) over every tracked
# C++ file, then clang-tidy (.clang-tidy, every finding an error) over the dev
# build's compile commands and over the Windows build's for the files only it
# compiles (the Win32 backend, its tests, the *_win.cc platform files).
set -euo pipefail
cd "$QUENFOLD_ROOT"

status=0
echo "clang-format"
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror || status=1

# Configuring (and, for Windows, generating the engine SDK's headers) is
# enough: clang-tidy reads only the sources and the headers generated before
# compiling; the generated sources in the build trees are not ours to check.
cmake --preset dev >/dev/null
cmake --preset windows >/dev/null
# The Windows sources include headers generated from the engine SDK at build time.
cmake --build --preset windows --target quenfold_webview2_generated >/dev/null
root="$(pwd)"
log="$(mktemp)"
trap 'rm -f "$log" "$log.found"' EXIT
tidy=(run-clang-tidy -quiet -j "$QUENFOLD_JOBS" -header-filter="^$root/(src|config|tests|bench|fuzz)/")
# Every finding fails the stage; each is printed once (a header's finding is
# reported by every source that includes it).
findings() {
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u >"$log.found" || true
  cat "$log.found"
  [[ ! -s "$log.found" ]]
}

echo "clang-tidy: dev build"
"${tidy[@]}" -p build/dev "^$root/(src|config|tests|bench|fuzz)/" >"$log" 2>&1 || status=1
findings || status=1

# clang finds the MinGW target from the compiler's name but not the C++
# headers of the cross GCC: hand them over.
echo "clang-tidy: Windows build"
cxx="$(x86_64-w64-mingw32-g++-posix -print-file-name=include)/c++"
"${tidy[@]}" -p build/windows -extra-arg="-isystem$cxx" \
  -extra-arg="-isystem$cxx/x86_64-w64-mingw32" -extra-arg="-isystem$cxx/backward" \
  "^$root/(src/shell/win32/|tests/win32/|tests/reliability/wine/|.*_win\.cc$)" \
  >"$log" 2>&1 || status=1
findings || status=1
exit "$status"
