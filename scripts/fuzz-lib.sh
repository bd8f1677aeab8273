#!/usr/bin/env bash
# Shared by test-fuzz.sh and fuzz-campaign.sh: builds the fuzz targets with
# clang in build/fuzz and runs one target for a given time.
# Source it; it sets fuzz_dir and fuzz_build, and defines fuzz_targets, fuzz_build_targets and fuzz_run.

fuzz_dir="$PWD/tarn/fuzz"
fuzz_build="$PWD/build/fuzz"

# The targets named in tarn/fuzz/targets.cmake.
fuzz_targets() {
  sed -n 's/^set(TARN_FUZZ_TARGETS \(.*\))$/\1/p' "$fuzz_dir/targets.cmake"
}

fuzz_build_targets() {
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARN_BUILD_FUZZ=ON -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=OFF \
    -DTARN_WERROR=ON >/dev/null
  cmake --build "$fuzz_build" -j "${FUZZ_JOBS:-$(nproc)}"
}

# fuzz_run TARGET SECONDS WORKDIR [extra libFuzzer flags...]
# Fuzzes TARGET for SECONDS from its seeds and the working corpus in
# WORKDIR/corpus, writing any crashing input to WORKDIR/. Fails on any
# finding: crash, sanitizer report, leak, timeout or out-of-memory.
fuzz_run() {
  local target=$1 seconds=$2 work=$3
  shift 3
  mkdir -p "$work/corpus"
  # The PPM reader and the vertex normals report on standard error at every
  # input: keep it closed (findings still reach the log).
  case $target in ppm | process) set -- -close_fd_mask=2 "$@" ;; esac
  local seeds=("$fuzz_dir/corpus/$target")
  [ -d "$fuzz_dir/regressions/$target" ] && seeds+=("$fuzz_dir/regressions/$target")
  ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzz_build/tarn/fuzz/fuzz_$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=2162688 \
      -dict="$fuzz_dir/tarn.dict" -artifact_prefix="$work/" -print_final_stats=1 "$@" \
      "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1
}
