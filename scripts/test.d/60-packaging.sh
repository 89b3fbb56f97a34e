#!/usr/bin/env bash
# Both installers, each built twice and installed and removed again: the two
# builds of each (in separate trees, at the same time) must be byte-identical;
# the Debian package passes lintian and is installed with apt on this machine
# (as root) and in clean roots of Debian 12 and 13 (debootstrap from the
# machine's configured archive; the roots and their package caches live in
# the Linux tree's roots/), the Windows installer under Wine. Reuses the
# Windows tree of the windows stage when it is there; builds everything it
# needs otherwise.
set -euo pipefail
cd "$QUENFOLD_ROOT"
export PYTHONPATH="$PWD/tests"  # the suites' shared harness package

if [[ -f build/windows/CMakeCache.txt && -z ${QUENFOLD_WINDOWS_TREE:-} ]]; then
  export QUENFOLD_WINDOWS_TREE=build/windows
fi
linux_tree="${QUENFOLD_LINUX_TREE:-build/package-linux}"
windows_tree="${QUENFOLD_WINDOWS_TREE:-build/package-windows}"
jobs="${QUENFOLD_JOBS:-$(nproc)}"
half=$(((jobs + 1) / 2))

# One package twice: the first build in its usual tree, the second in a tree
# of its own; the second one's output is shown only when it fails.
build_twice() { # linux|windows tree-variable second-tree
  local log status=0
  log="$(mktemp)"
  env "$2=$3" QUENFOLD_JOBS="$half" packaging/build.sh "$1" >"$log" 2>&1 &
  local second=$!
  QUENFOLD_JOBS="$half" packaging/build.sh "$1" || status=1
  if ! wait "$second"; then
    cat "$log"
    status=1
  fi
  rm -f "$log"
  return "$status"
}
build_twice linux QUENFOLD_LINUX_TREE build/package-linux-again
build_twice windows QUENFOLD_WINDOWS_TREE build/package-windows-again

cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
version="$(cached "$linux_tree" CMAKE_PROJECT_VERSION)"
deb="$(ls "$linux_tree"/quenfold_"${version}"_*.deb)"
installer="$windows_tree/quenfold-${version}-x64-setup.exe"
status=0
/usr/bin/python3 tests/packaging/reproducible_test.py \
  --pair "$deb" "build/package-linux-again/$(basename "$deb")" \
  --pair "$installer" "build/package-windows-again/$(basename "$installer")" || status=1
/usr/bin/python3 tests/packaging/debian_package_test.py --deb "$deb" --version "$version" \
  --domain "$(cached "$linux_tree" QUENFOLD_SERVICE_DOMAIN)" --roots "$linux_tree/roots" ||
  status=1
/usr/bin/python3 tests/packaging/windows_installer_test.py --installer "$installer" \
  --program "$windows_tree/tests/win32/quenfold_e2e_app.exe" --version "$version" \
  --domain "$(cached "$windows_tree" QUENFOLD_SERVICE_DOMAIN)" || status=1
exit "$status"
