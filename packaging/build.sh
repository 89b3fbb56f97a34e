#!/usr/bin/env bash
# Builds both installers from a clean clone on Debian 12 (after
# scripts/install-deps.sh):
#   build/package-linux/quenfold_<version>_amd64.deb      (cpack, DEB)
#   build/package-windows/quenfold-<version>-x64-setup.exe (cpack, makensis)
# `packaging/build.sh linux` or `packaging/build.sh windows` builds one.
#
# QUENFOLD_LINUX_TREE and QUENFOLD_WINDOWS_TREE name other build trees to use
# instead (an already configured Windows tree, e.g. build/windows, is built
# as it is: cpack builds its default targets). The Linux tree always gets
# Debian's compile and link flags (dpkg-buildflags, all hardening features).
# QUENFOLD_JOBS sets the build parallelism. The Windows tree also builds
# quenfold_e2e_app, which the installer test runs.
#
# The packages are reproducible: every time stamp in them is
# SOURCE_DATE_EPOCH, which defaults to the date of the last commit (or, out
# of a git checkout, of the newest entry of packaging/changelog).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${QUENFOLD_JOBS:-$(nproc)}"
linux_tree="${QUENFOLD_LINUX_TREE:-build/package-linux}"
windows_tree="${QUENFOLD_WINDOWS_TREE:-build/package-windows}"
targets=("$@")
((${#targets[@]})) || targets=(linux windows)
for target in "${targets[@]}"; do
  [[ $target == linux || $target == windows ]] || {
    echo "usage: $0 [linux] [windows]" >&2
    exit 2
  }
done

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)"
  if [[ -z $SOURCE_DATE_EPOCH ]]; then
    SOURCE_DATE_EPOCH="$(date -d "$(sed -n 's/^ -- .*  //p' packaging/changelog | head -n 1)" +%s)"
  fi
fi
export SOURCE_DATE_EPOCH

# Configures a tree of its own; an existing tree keeps its settings but for
# those given after the separator "--". Its own trees skip the install rule's
# build of every target: build.sh builds what each package needs.
configure() { # tree cmake-arguments... [-- arguments-for-every-run...]
  local tree="$1" first=() always=()
  shift
  while (($#)) && [[ $1 != -- ]]; do
    first+=("$1")
    shift
  done
  (($#)) && shift
  always=("$@")
  if [[ -f "$tree/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$tree" "${always[@]}" >/dev/null
  else
    cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${first[@]}" \
      "${always[@]}" >/dev/null
  fi
}

linux() {
  # Debian's flags (fortify, stack protector, relro, bindnow, and the file
  # prefix map that keeps the source folder's path out of the program), and
  # a map of the tree's own path: it reaches the program through the build
  # ID, which covers the debugging information, so trees in other folders
  # build the same program.
  local flag cppflags tree_map
  flag() { DEB_BUILD_MAINT_OPTIONS="hardening=+all${DEB_BUILD_MAINT_OPTIONS:+ $DEB_BUILD_MAINT_OPTIONS}" \
    dpkg-buildflags --get "$1"; }
  mkdir -p "$linux_tree"
  tree_map="-ffile-prefix-map=$(cd "$linux_tree" && pwd)=build"
  cppflags="$(flag CPPFLAGS)"
  configure "$linux_tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENFOLD_BUILD_TESTS=OFF -- \
    "-DCMAKE_C_FLAGS=$(flag CFLAGS) $tree_map $cppflags" \
    "-DCMAKE_CXX_FLAGS=$(flag CXXFLAGS) $tree_map $cppflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(flag LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(flag LDFLAGS)" \
    "-DCMAKE_MODULE_LINKER_FLAGS=$(flag LDFLAGS)"
  # Every default target: the package holds whatever the install rules
  # install (the package's own tree builds no tests).
  cmake --build "$linux_tree" -j "$jobs"
  (cd "$linux_tree" && cpack -G DEB)
  ls -l "$linux_tree"/quenfold_*.deb
}

windows() {
  # The Windows tree keeps the test suites on: quenfold_e2e_app lives there.
  # A new tree takes the package-windows preset: the windows preset's
  # settings without warnings as errors.
  if [[ -f "$windows_tree/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$windows_tree" >/dev/null
  else
    cmake --preset package-windows -B "$windows_tree" >/dev/null
  fi
  cmake --build "$windows_tree" -j "$jobs" --target quenfold quenfold_e2e_app
  (cd "$windows_tree" && cpack -G External)
  ls -l "$windows_tree"/quenfold-*-setup.exe
}

for target in "${targets[@]}"; do
  "$target"
done
