#!/usr/bin/env bash
# Installs everything the build and the test suites need on a fresh Debian 12
# machine. Each file in scripts/deps/ lists the Debian packages of one area.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

mapfile -t packages < <(cat "$here"/deps/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Windows build restores the web engine's SDK with the .NET SDK's client
# when it is configured (cmake/QuenfoldWebView2.cmake).
if ! command -v dotnet >/dev/null 2>&1; then
  echo "missing: the .NET SDK (\`dotnet\`), which the Windows build needs to restore the" \
    "web engine SDK package; install the .NET SDK and run this again" >&2
  exit 1
fi

# Browser-test harness (playwright-core drives Debian's chromium; no browser download).
if [[ -f "$root/tests/browser/package.json" ]]; then
  (cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
