#!/usr/bin/env bash
# Builds both installers from a clean clone on Debian 12 (after
# scripts/install-deps.sh):
#   build/package-linux/quenfold_<version>_amd64.deb      (cpack, DEB)
#   build/package-windows/quenfold-<version>-x64-setup.exe (cpack, makensis)
#
# QUENFOLD_LINUX_TREE and QUENFOLD_WINDOWS_TREE name other build trees to use
# instead (an already configured Windows tree, e.g. build/windows, is built
# as it is: cpack builds its default targets). QUENFOLD_JOBS sets the build
# parallelism. The Windows tree also builds quenfold_e2e_app, which the
# installer test runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${QUENFOLD_JOBS:-$(nproc)}"
linux_tree="${QUENFOLD_LINUX_TREE:-build/package-linux}"
windows_tree="${QUENFOLD_WINDOWS_TREE:-build/package-windows}"

# Configures a tree of its own; an existing tree keeps its settings. Its own
# trees skip the install rule's build of every target: only the program (and
# the installer test's program) is built.
configure() { # tree cmake-arguments...
  local tree="$1"
  shift
  if [[ -f "$tree/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$tree" >/dev/null
  else
    cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
  fi
}

configure "$linux_tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENFOLD_BUILD_TESTS=OFF
cmake --build "$linux_tree" -j "$jobs" --target quenfold
(cd "$linux_tree" && cpack -G DEB)

# The Windows tree keeps the test suites on: quenfold_e2e_app lives there.
configure "$windows_tree" --toolchain "$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DQUENFOLD_BACKEND=win32
cmake --build "$windows_tree" -j "$jobs" --target quenfold quenfold_e2e_app
(cd "$windows_tree" && cpack -G External)

ls -l "$linux_tree"/quenfold_*.deb "$windows_tree"/quenfold-*-setup.exe
