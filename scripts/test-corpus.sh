#!/usr/bin/env bash
# The corpus check: the OBJ files that a few Debian packages ship, read by
# tarn in both modes and by tinyobjloader, and written and read back.
#
#   scripts/test-corpus.sh [--without-gltf] [BUILD_DIR]   (default build/test)
#
# The packages are fetched with apt-get download (nothing is installed) into
# build/corpus, which later runs reuse (scripts/fetch-corpus.sh). Every OBJ
# text file must read in the real-file mode with the counts tinyobjloader
# gives, or its disagreement must stand in tests/corpus/disagreements.tsv
# (explained in docs/corpus.md), must come back the same from a write, and
# must be written as glTF that the Khronos validator passes (unless
# --without-gltf: the test command has the sanitizer build write and the
# validator judge them, once). The models are converted a few at a time
# (nproc). The check is skipped, with a message, only when the packages
# can't be downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
gltf=1
if [ "${1:-}" = --without-gltf ]; then
  gltf=0
  shift
fi
build=${1:-build/test}
cache=build/corpus

compare="$build/tests/corpus/tarn_corpus_compare"
if [ ! -x "$compare" ]; then
  echo "corpus: $compare is missing: build $build first" >&2
  exit 1
fi

fetched=0
scripts/fetch-corpus.sh || fetched=$?
[ "$fetched" -eq 3 ] && exit 0
[ "$fetched" -eq 0 ] || exit 1
status=0
"$compare" "$cache/files" "$cache/results.tsv" <"$cache/files.txt" >"$cache/readers.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  done_count=$(wc -l <"$cache/results.tsv")
  echo "corpus: the comparer ended with status $status on $(sed -n "$((done_count + 1))p" "$cache/files.txt")" >&2
  exit 1
fi
/usr/bin/python3 tests/corpus/evaluate.py "$cache/results.tsv" tests/corpus/disagreements.tsv

# Every model that reads, converted by tarn convert a few at a time; each
# conversion has a folder of its own, $copies/N, where a failure leaves its
# message, and the messages are printed in the models' order.
tool="$build/tool/tarn"
if [ -x "$tool" ]; then
  copies=$(mktemp -d "${TMPDIR:-/tmp}/tarn-corpus-convert-XXXXXX")
  trap 'rm -rf "$copies"' EXIT
  mapfile -t models < <(awk -F '\t' '$2 == "text" && index($4, "failed") != 1 { print $1 }' "$cache/results.tsv")
  jobs=$(nproc)
  # each FUNCTION: runs FUNCTION N NAME for every model, then prints the
  # failures; fails if any.
  each() {
    local i
    for ((i = 0; i < ${#models[@]}; ++i)); do
      while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n || true; done
      mkdir -p "$copies/$i"
      "$1" "$i" "${models[$i]}" &
    done
    wait
    local failed=0
    for ((i = 0; i < ${#models[@]}; ++i)); do
      if [ -e "$copies/$i/failure" ]; then
        failed=1
        cat "$copies/$i/failure" >&2
      fi
    done
    return "$failed"
  }

  # tarn convert without operations keeps the model: every position bit for
  # bit, every triangle's material.
  keeps() {
    local dir=$copies/$1
    if ! "$tool" convert -q "$cache/files/$2" "$dir/copy.obj" 2>"$dir/log" ||
      ! "$compare" --same "$cache/files/$2" "$dir/copy.obj" >>"$dir/log"; then
      { echo "corpus: tarn convert changes $2:" && sed 's/^/  /' "$dir/log"; } >"$dir/failure"
    fi
    rm -f "$dir"/copy.*
  }
  each keeps
  echo "corpus: tarn convert keeps ${#models[@]} of ${#models[@]} models the same"

  [ "$gltf" -eq 1 ] || exit 0
  # Every model written as .glb and as .gltf passes the Khronos glTF
  # validator without errors or warnings.
  if [ ! -d web/node_modules/gltf-validator ] || [ web/package-lock.json -nt web/node_modules ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
  fi
  mkdir -p "$copies/gltf"
  writes() {
    local ending
    for ending in glb gltf; do
      if ! "$tool" convert -q "$cache/files/$2" "$copies/gltf/$1.$ending" 2>"$copies/$1/log"; then
        { echo "corpus: tarn convert can't write $2 as .$ending:" && sed 's/^/  /' "$copies/$1/log"; } >>"$copies/$1/failure"
      fi
    done
  }
  failed=0
  each writes || failed=1
  if ! (cd web && node gltf-check.mjs "$copies"/gltf/*.glb "$copies"/gltf/*.gltf) >"$cache/gltf.log"; then
    failed=1
    echo "corpus: the glTF validator finds errors or warnings:" >&2
    grep -B1 '^  ' "$cache/gltf.log" >&2
  fi
  [ "$failed" -eq 0 ]
  echo "corpus: ${#models[@]} models written as .glb and .gltf, all valid glTF 2.0 without warnings"
fi
