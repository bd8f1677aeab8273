#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building, running and
# testing need and that this machine lacks. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libgl1-mesa-dev libglu1-mesa-dev freeglut3-dev libgl1-mesa-dri
  xvfb xauth xdotool x11-apps x11-utils imagemagick
  clang libclang-rt-14-dev valgrind strace
  libstb-dev libmeshoptimizer-dev libfast-float-dev libtinyobjloader-dev libassimp-dev libcli11-dev nlohmann-json3-dev
  python3 python3-matplotlib python3-numpy python3-pytest python3-venv python3-pip
  python3-setuptools python3-wheel python3-pybind11 pybind11-dev python3-open3d python3-meshio
  python3-distributed python3-tqdm python3-mypy
  locales
)

# A locale with a decimal comma, for the tests that the library reads and
# writes numbers alike in every locale.
test_locale=de_DE.UTF-8

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/packages.sh"
mapfile -t missing < <(missing_packages "${packages[@]}")
has_locale() {
  locale -a 2>/dev/null | grep -qix "${test_locale/UTF-8/utf8}"
}
[ ${#missing[@]} -eq 0 ] && has_locale && exit 0

need_root setup "${missing[*]:-} ${test_locale}"
[ ${#missing[@]} -eq 0 ] || apt_install setup "${missing[@]}"
if ! has_locale; then
  echo "setup: generating the locale $test_locale" >&2
  as_root localedef -i "${test_locale%%.*}" -f UTF-8 "$test_locale"
fi
