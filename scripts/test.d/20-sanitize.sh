#!/usr/bin/env bash
# The unit and headless suites under AddressSanitizer and UBSan.
set -euo pipefail
cd "$QUENFOLD_ROOT"
source scripts/test.d/lib.sh.inc
run_preset sanitize
