#!/usr/bin/env bash
# The corpus check: the OBJ files that a few Debian packages ship, read by
# tarn in both modes and by tinyobjloader, and written and read back.
#
#   scripts/test-corpus.sh [BUILD_DIR]   (default build/test)
#
# The packages are fetched with apt-get download (nothing is installed) into
# build/corpus, which later runs reuse (scripts/fetch-corpus.sh). Every OBJ
# text file must read in the real-file mode with the counts tinyobjloader
# gives, or its disagreement must stand in tests/corpus/disagreements.tsv
# (explained in docs/corpus.md), must come back the same from a write, and
# must be written as glTF that the Khronos validator passes. The check is
# skipped, with a message, only when the packages can't be downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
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

# tarn convert without operations keeps the model: every position bit for
# bit, every triangle's material.
tool="$build/tool/tarn"
if [ -x "$tool" ]; then
  copies=$(mktemp -d "${TMPDIR:-/tmp}/tarn-corpus-convert-XXXXXX")
  trap 'rm -rf "$copies"' EXIT
  kept=0 converted=0 failed=0
  while IFS=$'\t' read -r name kind strict real rest; do
    [ "$kind" = text ] && [ "${real#failed}" = "$real" ] || continue
    converted=$((converted + 1))
    if "$tool" convert -q "$cache/files/$name" "$copies/copy.obj" 2>"$copies/log" &&
      "$compare" --same "$cache/files/$name" "$copies/copy.obj" >>"$copies/log"; then
      kept=$((kept + 1))
    else
      failed=1
      echo "corpus: tarn convert changes $name:" >&2
      sed 's/^/  /' "$copies/log" >&2
    fi
    rm -f "$copies"/*
  done <"$cache/results.tsv"
  echo "corpus: tarn convert keeps $kept of $converted models the same"
  [ "$failed" -eq 0 ]

  # Every model written as .glb and as .gltf passes the Khronos glTF
  # validator without errors or warnings.
  if [ ! -d web/node_modules/gltf-validator ] || [ web/package-lock.json -nt web/node_modules ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
  fi
  mkdir -p "$copies/gltf"
  count=0
  while IFS=$'\t' read -r name kind strict real rest; do
    [ "$kind" = text ] && [ "${real#failed}" = "$real" ] || continue
    count=$((count + 1))
    for ending in glb gltf; do
      if ! "$tool" convert -q "$cache/files/$name" "$copies/gltf/$count.$ending" 2>"$copies/log"; then
        failed=1
        echo "corpus: tarn convert can't write $name as .$ending:" >&2
        sed 's/^/  /' "$copies/log" >&2
      fi
    done
  done <"$cache/results.tsv"
  if ! (cd web && node gltf-check.mjs "$copies"/gltf/*.glb "$copies"/gltf/*.gltf) >"$cache/gltf.log"; then
    failed=1
    echo "corpus: the glTF validator finds errors or warnings:" >&2
    grep -B1 '^  ' "$cache/gltf.log" >&2
  fi
  echo "corpus: $count models written as .glb and .gltf, all valid glTF 2.0 without warnings"
  [ "$failed" -eq 0 ]
fi
