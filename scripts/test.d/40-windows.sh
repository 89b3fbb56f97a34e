#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64, its unit and end-to-end
# suites run under Wine on a private X display.
set -euo pipefail
cd "$QUENFOLD_ROOT"
source scripts/test.d/lib.sh.inc

work="$(mktemp -d)"
export WINEPREFIX="$work/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of this run's own, started by the suites' harness: a server that
# never resets, answering a client before anything runs, on another number
# should the first die at start. It prints the display and the server's id.
start_display() {
  local started
  started="$(PYTHONPATH="$PWD/tests" python3 -m harness.start_display --screen "$1")"
  read -r DISPLAY xvfb_pid <<<"$started"
  export DISPLAY
}
start_display 2560x1600x24

# One Wine prefix for the whole run, initialised before the build (test
# discovery runs the test executables).
wineboot --init >/dev/null 2>&1
wineserver -w

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$QUENFOLD_JOBS"
# The unit suites in parallel, then the end-to-end programs on their own:
# Wine's server serialises much of the work, and a start-up that competes with
# a thousand unit-test processes can miss its time-outs.
status=0
# A Wine process now and then dies at start-up under a flood of parallel
# starts (no output, well under a second): such a test gets one more try.
ctest --test-dir build/windows -j "$QUENFOLD_JOBS" -LE "e2e|browser|gui" --output-on-failure \
  --repeat until-pass:2 || status=1
# The same for the end-to-end programs: Wine has been seen to refuse a
# CreateProcessW with "Internal error" (1359) right after the unit run.
ctest --test-dir build/windows -L e2e --output-on-failure --repeat until-pass:2 || status=1

# The window placement once more on a 1920 x 1200 screen, where the window at
# 144 DPI is larger than the work area.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
start_display 1920x1200x24
QUENFOLD_EXPECT_SCREEN=1920x1200 ctest --test-dir build/windows -L e2e -R WindowInnerSize \
  --output-on-failure --repeat until-pass:2 || status=1
exit "$status"

