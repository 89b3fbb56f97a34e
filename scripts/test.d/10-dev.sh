#!/usr/bin/env bash
# Unit, headless, browser and end-to-end suites of the debug build.
set -euo pipefail
cd "$QUENFOLD_ROOT"
source scripts/test.d/lib.sh.inc
run_preset dev
