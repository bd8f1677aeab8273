#!/usr/bin/env bash
# Fails, naming each file and line, when a tracked C or C++ file differs from
# what clang-format makes of it with the committed .clang-format. Fix with
# clang-format -i on the files it names.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || {
  echo "check-format: no tracked C or C++ files (not a git checkout?)" >&2
  exit 1
}
clang-format --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files formatted"
