#!/usr/bin/env bash
# Builds the optimised program and starts it: the Quenfold window on this
# desktop. Installs what the build needs first (scripts/install-deps.sh).
#
# Without a display, run it under a virtual one with a session bus:
#   xvfb-run -a dbus-run-session -- scripts/run.sh
# Arguments are passed on, e.g. a deep link: scripts/run.sh 'quenfold://sign-in?code=...'
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh"
cmake --preset release >/dev/null
cmake --build --preset release --target quenfold
exec "$root/build/release/src/app/quenfold" "$@"
