#!/usr/bin/env bash
# Fetches the corpus check's OBJ files: the packages are downloaded with
# apt-get download (nothing is installed) into build/corpus/debs and unpacked
# into build/corpus/files, which later runs reuse; build/corpus/files.txt
# lists every .obj file, relative to build/corpus/files, sorted.
#
#   scripts/fetch-corpus.sh
#
# Exits 3, with a message, when a package can't be downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=build/corpus
packages=(assimp-testmodels minetest-mod-homedecor minetest-mod-pipeworks bouncy brutalchess)

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo -n)
download() {
  (cd "$cache/debs" && apt-get download "$1" >download.log 2>&1)
}

mkdir -p "$cache/debs" "$cache/files"
for package in "${packages[@]}"; do
  if ! compgen -G "$cache/debs/${package}_*.deb" >/dev/null; then
    # The package lists may be missing or old: fetch them once and try again.
    if ! download "$package" && { "${sudo[@]}" apt-get update -qq >/dev/null 2>&1 || true; } &&
      ! download "$package"; then
      echo "corpus: skipped: the package $package can't be downloaded:"
      sed 's/^/  /' "$cache/debs/download.log"
      exit 3
    fi
  fi
  deb=$(ls "$cache/debs/${package}"_*.deb | tail -n 1)
  if [ ! -e "$cache/files/$package/.extracted" ] || [ "$deb" -nt "$cache/files/$package/.extracted" ]; then
    rm -rf "$cache/files/$package"
    mkdir -p "$cache/files/$package"
    dpkg-deb -x "$deb" "$cache/files/$package"
    touch "$cache/files/$package/.extracted"
  fi
done

for dir in "$cache/files"/*/; do
  case " ${packages[*]} " in
  *" $(basename "$dir") "*) ;;
  *) rm -rf "$dir" ;;
  esac
done
(cd "$cache/files" && find . -type f -iname '*.obj' | sed 's|^\./||' | LC_ALL=C sort) >"$cache/files.txt"
