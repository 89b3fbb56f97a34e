#!/usr/bin/env bash
# Both installers, each installed and removed again: the Debian package with
# apt on this machine (as root), the Windows installer under Wine. Reuses the
# Windows tree of the windows stage when it is there.
set -euo pipefail
cd "$QUENFOLD_ROOT"

if [[ -f build/windows/CMakeCache.txt ]]; then
  export QUENFOLD_WINDOWS_TREE=build/windows
fi
linux_tree="${QUENFOLD_LINUX_TREE:-build/package-linux}"
windows_tree="${QUENFOLD_WINDOWS_TREE:-build/package-windows}"
packaging/build.sh

cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
version="$(cached "$linux_tree" CMAKE_PROJECT_VERSION)"
status=0
/usr/bin/python3 tests/packaging/debian_package_test.py \
  --deb "$(ls "$linux_tree"/quenfold_"${version}"_*.deb)" --version "$version" \
  --domain "$(cached "$linux_tree" QUENFOLD_SERVICE_DOMAIN)" || status=1
/usr/bin/python3 tests/packaging/windows_installer_test.py \
  --installer "$windows_tree/quenfold-${version}-x64-setup.exe" \
  --program "$windows_tree/tests/win32/quenfold_e2e_app.exe" --version "$version" \
  --domain "$(cached "$windows_tree" QUENFOLD_SERVICE_DOMAIN)" || status=1
exit "$status"
