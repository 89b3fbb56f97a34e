#!/usr/bin/env bash
# Builds Quenfold and runs every test suite, from a clean clone on a fresh
# Debian 12 machine: installs the dependencies, then runs each stage in
# scripts/test.d/ in name order (dev suite, sanitizers, fuzzing, ...). Every
# stage runs even when an earlier one failed; the exit status says whether all
# passed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh" || exit 1

export QUENFOLD_ROOT="$root"
export QUENFOLD_JOBS="${QUENFOLD_JOBS:-$(nproc)}"
failed=()
for stage in "$root"/scripts/test.d/*.sh; do
  name="$(basename "$stage" .sh)"
  echo "::: stage $name"
  start=$SECONDS
  if bash "$stage"; then
    echo "::: stage $name passed in $((SECONDS - start)) s"
  else
    echo "::: stage $name FAILED after $((SECONDS - start)) s"
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "failed stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
