#!/usr/bin/env bash
# The digests of every reading of every model we have: each file read
# strictly and in the real-file mode, on 1, 4 and every thread, by
# tarn_model_digest (tests/digests/model_digest.cpp), against the reference
# tests/digests/reference.tsv. A change to the readers must leave every line.
#
#   scripts/model-digests.sh [--check] [--fixtures] [BUILD_DIR]   (default build/test)
#
# The files: every .obj of the tree, the inputs of the fuzz targets that read
# OBJ files (staged as they stage them), and, without --fixtures, the corpus
# check's files (scripts/fetch-corpus.sh downloads them into build/corpus)
# and the 10 MB benchmark models (made in build/bench-data when missing).
# Without --check it writes the reference (with --fixtures, only the lines
# of the tree's files); with --check it prints every line that differs from
# it and exits 1. Either way it exits 1 when a file reads otherwise on
# threads than on one (the FAULT lines on standard error).
#
# In the reference, the thread counts that give one digest share a line
# ("1,4,all"), names are relative to the top of the tree and sorted.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0 fixtures=0 build=build/test
for arg in "$@"; do
  case $arg in
  --check) check=1 ;;
  --fixtures) fixtures=1 ;;
  -*)
    echo "usage: scripts/model-digests.sh [--check] [--fixtures] [BUILD_DIR]" >&2
    exit 2
    ;;
  *) build=$arg ;;
  esac
done
digest="$build/tests/digests/tarn_model_digest"
reference=tests/digests/reference.tsv
if [ ! -x "$digest" ]; then
  echo "digests: $digest is missing: build $build first" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-digests-XXXXXX")
trap 'rm -rf "$work"' EXIT

mapfile -t files < <(find . \( -name build -o -name .git -o -name node_modules -o -path ./tarn/fuzz \) \
  -prune -o -type f -iname '*.obj' -print | sed 's|^\./||' | LC_ALL=C sort)
inputs=()
for target in obj passes process real rewrite threads; do
  for dir in tarn/fuzz/corpus/$target tarn/fuzz/regressions/$target; do
    [ -d "$dir" ] && inputs+=("$dir"/*)
  done
done

if [ "$fixtures" -eq 0 ]; then
  fetched=0
  scripts/fetch-corpus.sh || fetched=$?
  if [ "$fetched" -ne 0 ]; then
    echo "digests: the corpus can't be had, and the full check needs it (--fixtures checks without)" >&2
    exit 1
  fi
  while IFS= read -r name; do
    files+=("build/corpus/files/$name")
  done <build/corpus/files.txt
  /usr/bin/python3 bench/make_models.py build/bench-data 10 >/dev/null
  files+=(build/bench-data/v-10mb.obj build/bench-data/vn-10mb.obj build/bench-data/vtn-10mb.obj)
fi

status=0
"$digest" "${files[@]}" --staged "${inputs[@]}" >"$work/lines" || status=$?
if [ "$status" -gt 1 ]; then
  echo "digests: $digest ended with status $status" >&2
  exit 1
fi

# Consecutive lines of one file and dialect with one digest become one.
LC_ALL=C sort "$work/lines" | awk -F '\t' -v OFS='\t' '
  { key = $1 FS $2 FS $4 FS $5 }
  key == last { threads = threads "," $3; next }
  NR > 1 { print name, dialect, threads, digest, summary }
  { last = key; name = $1; dialect = $2; threads = $3; digest = $4; summary = $5 }
  END { if (NR) print name, dialect, threads, digest, summary }' >"$work/now"

header="# file	dialect	threads	digest	positions/normals/texcoords/triangles and warnings: scripts/model-digests.sh"
ours() {
  if [ "$fixtures" -eq 1 ]; then grep -v -e '^#' -e '^build/' "$1" || true; else grep -v '^#' "$1" || true; fi
}

if [ "$check" -eq 1 ]; then
  if [ ! -f "$reference" ]; then
    echo "digests: $reference is missing: run scripts/model-digests.sh to write it" >&2
    exit 1
  fi
  ours "$reference" >"$work/reference"
  if ! diff --old-line-format='reference: %L' --new-line-format='now:       %L' \
    --unchanged-line-format='' "$work/reference" "$work/now"; then
    echo "digests: readings differ from $reference (above)" >&2
    status=1
  else
    echo "digests: $(wc -l <"$work/now") lines as in $reference"
  fi
else
  {
    echo "$header"
    if [ "$fixtures" -eq 1 ] && [ -f "$reference" ]; then
      LC_ALL=C sort - "$work/now" < <(grep '^build/' "$reference" || true)
    else
      cat "$work/now"
    fi
  } >"$work/reference"
  mv "$work/reference" "$reference"
  echo "digests: wrote $reference ($(grep -vc '^#' "$reference") lines)"
fi
if [ "$status" -eq 1 ]; then
  echo "digests: a file reads otherwise on threads than on one, or differs (above)" >&2
fi
exit "$status"
