#!/usr/bin/env bash
# The fuzzing step of the test command: builds every fuzz target with clang
# and fuzzes each for TARN_LONG_CHECK_SECONDS (default 30), a few at a time
# (FUZZ_PARALLEL, default 3); any crash, sanitizer report or leak fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz-lib.sh

seconds=${TARN_LONG_CHECK_SECONDS:-30}
parallel=${FUZZ_PARALLEL:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-test-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
findings=build/fuzz-findings

echo "fuzz: building the targets"
fuzz_build_targets >/dev/null

failed=()
pids=()
names=()
wait_one() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if wait "$pid"; then
    echo "fuzz: $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" |
      grep -o '[0-9]*$') executions, no findings"
  else
    echo "fuzz: $name: FINDING (log below)" >&2
    tail -n 60 "$work/$name/log" >&2
    mkdir -p "$findings/$name"
    find "$work/$name" -maxdepth 1 -type f ! -name log -exec cp {} "$findings/$name/" \;
    cp "$work/$name/log" "$findings/$name/log"
    ls "$findings/$name" | sed "s|^|fuzz: kept $findings/$name/|" >&2
    failed+=("$name")
  fi
}
for target in $(fuzz_targets); do
  [ ${#pids[@]} -ge "$parallel" ] && wait_one
  fuzz_run "$target" "$seconds" "$work/$target" &
  pids+=($!)
  names+=("$target")
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]}; commit each input under tarn/fuzz/regressions/<target>/" >&2
  exit 1
fi
