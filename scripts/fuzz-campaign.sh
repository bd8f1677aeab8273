#!/usr/bin/env bash
# A long fuzzing campaign: scripts/fuzz-campaign.sh [SECONDS] [TARGET...]
# Fuzzes every target (or those named) at once, each for SECONDS (default
# 3600), growing a working corpus in build/fuzz-campaign/<target>/corpus that
# later campaigns start from. Prints each target's executions; a finding's
# input is kept in build/fuzz-campaign/<target>/ and must become a
# regression: commit it under tarn/fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz-lib.sh

seconds=${1:-3600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && read -r -a targets <<<"$(fuzz_targets)"

fuzz_build_targets >/dev/null
campaign=build/fuzz-campaign
pids=()
for target in "${targets[@]}"; do
  fuzz_run "$target" "$seconds" "$PWD/$campaign/$target" &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=$campaign/$target/log
  if wait "${pids[$i]}"; then
    result="no findings"
  else
    result="FINDING: see $log"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  corpus=$(find "$campaign/$target/corpus" -type f | wc -l)
  echo "campaign: $target: $runs executions in ${seconds} s, corpus of $corpus inputs, $result"
done
exit "$status"
