#!/usr/bin/env bash
# Every libFuzzer target for a bounded time (clang, ASan, UBSan).
set -euo pipefail
cd "$QUENFOLD_ROOT"
source scripts/test.d/lib.sh.inc
run_preset fuzz
