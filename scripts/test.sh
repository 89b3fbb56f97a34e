#!/usr/bin/env bash
# Builds Quenfold and runs every test suite, from a clean clone on a fresh
# Debian 12 machine: installs dependencies, then the dev suite (unit, headless,
# browser and end-to-end tests), the sanitizer suite and the bounded fuzz runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh"

jobs="$(nproc)"
status=0
run_preset() {
  local preset="$1"
  echo "::: preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || status=1
}

run_preset dev
run_preset sanitize
run_preset fuzz

exit "$status"
