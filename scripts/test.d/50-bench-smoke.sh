#!/usr/bin/env bash
# Smoke check of the start-up benchmark: one run per program (Quenfold, the
# floor with Quenfold's engine settings, after the first frame and at once,
# and with the engine's defaults, Chromium in app mode), the own-work probe,
# one second launch beside the GIO-only handoff program and a short idle
# watch of each program's memory, so the harness still produces its tables
# and the machine's speed. It asserts nothing about time; it fails only when
# a program produced no figures.
set -euo pipefail
cd "$QUENFOLD_ROOT"
export PYTHONPATH="$PWD/tests"  # the suites' shared harness package

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$QUENFOLD_JOBS" --target quenfold quenfold_bench_floor \
  quenfold_bench_load_probe quenfold_bench_exec quenfold_bench_screen quenfold_bench_handoff

build=build/dev
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
args=(--quenfold "$build/src/app/quenfold"
      --floor "$build/bench/floor/quenfold_bench_floor"
      --probe "$build/bench/startup/libquenfold_bench_load_probe.so"
      --exec-stamp "$build/bench/startup/quenfold_bench_exec"
      --screen "$build/bench/startup/quenfold_bench_screen"
      --handoff "$build/bench/handoff/quenfold_bench_handoff"
      --runs 1 --warmup 0 --markdown "$out/table.md" --logs "$out/logs"
      --parts page,own,second,idle --idle-seconds 2 --idle-every 1)
# The Windows stage leaves its test executable behind; time its second launch too.
wine_app=build/windows/tests/win32/quenfold_e2e_app.exe
if [[ -f "$wine_app" ]] && command -v wine >/dev/null; then
  args+=(--wine-app "$wine_app")
fi

status=0
/usr/bin/python3 bench/startup/startup_bench.py "${args[@]}" || status=$?
if ((status != 0)); then
  echo "the start-up benchmark produced no complete table (status $status); program output:"
  tail -n 20 "$out"/logs/*.log 2>/dev/null || true
  exit 1
fi
for row in "| quenfold | cold |" "| floor | cold |" "| floor-at-once | cold |" \
           "| floor-defaults | cold |" "- Speed of the machine" \
           "| chromium | cold |" "| quenfold / floor | cold |" "| quenfold / chromium | cold |" \
           "| Linux, quenfold |" "| Linux, handoff-floor |" "### Idle on the start page"; do
  grep -qF -- "$row" "$out/table.md" || { echo "the table has no row \`$row\`"; exit 1; }
done
