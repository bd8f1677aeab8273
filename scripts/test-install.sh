#!/usr/bin/env bash
# Installs tarn into temporary prefixes, once static and once shared, and
# checks what a user gets there: the files, the shared libraries' sonames and
# exports, a C program built with pkg-config, C and C++ projects built with
# find_package, and the installed tarn tool.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/packages.sh
. scripts/packages.sh
install_missing test-install ccache
source=$PWD
fixture=$source/tests/support/fixtures/cube.obj
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The three builds compile the tool alike, and the static ones the library
# too: a cache of this run's compilations has each compiled once.
export CCACHE_DIR=$work/ccache
launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

fail() {
  echo "test-install: $*" >&2
  exit 1
}

# Runs a command with its output kept out of the way unless it fails.
quietly() {
  if ! "$@" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    fail "failed: $*"
  fi
}

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# The README's C program is the C consumer, line for line.
readme_program=$(awk '/^`count.c`:/ { found = 1 } found && /^```$/ { exit } found && copying { print }
  found && /^```c$/ { copying = 1 }' README.md)
[ "$readme_program" = "$(tail -n +2 tests/consumers/c/main.c)" ] ||
  fail "the README's count.c differs from tests/consumers/c/main.c"

for kind in static shared; do
  echo "-- $kind"
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  build=$source/build/install-$kind
  prefix=$work/$kind
  quietly cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$shared \
    -DTARN_WERROR=ON -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=ON "${launchers[@]}"
  quietly cmake --build "$build" -j "$jobs"
  # The prefix is chosen at install time, as a packager does.
  quietly cmake --install "$build" --prefix "$prefix"

  libdir=$(cd "$prefix" && echo lib*)
  for file in include/tarn/tarn.h include/tarn/vector.h \
    "$libdir"/pkgconfig/tarn.pc "$libdir"/pkgconfig/tarn-gl.pc \
    "$libdir"/cmake/tarn/tarnConfig.cmake "$libdir"/cmake/tarn/tarnConfigVersion.cmake; do
    [ -f "$prefix/$file" ] || fail "$kind: $file not installed"
  done

  if [ "$kind" = shared ]; then
    for library in tarn tarn_gl; do
      so=$prefix/$libdir/lib$library.so
      [ -L "$so" ] || fail "no $so link"
      soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
      [ "$soname" = "lib$library.so.0.2" ] || fail "lib$library soname is '$soname'"
      [ -e "$prefix/$libdir/$soname" ] || fail "no $soname beside lib$library.so"
      strays=$(nm -D --defined-only "$so" | awk '{ print $3 }' | grep -v '^tarn' || true)
      [ -z "$strays" ] || fail "lib$library exports more than tarn functions: $strays"
    done
    nm -D --defined-only "$prefix/$libdir/libtarn.so" | grep -q ' T tarnTryReadOBJ$' ||
      fail "libtarn.so does not export tarnTryReadOBJ"
  else
    for library in tarn tarn_gl; do
      [ -f "$prefix/$libdir/lib$library.a" ] || fail "lib$library.a not installed"
    done
  fi

  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
  [ "$(pkg-config --modversion tarn)" = 0.1.0 ] || fail "pkg-config reports another version"
  pkg-config --exists tarn-gl || fail "tarn-gl.pc does not resolve"
  export LD_LIBRARY_PATH=$prefix/$libdir

  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/count-$kind" tests/consumers/c/main.c \
    $(pkg-config --cflags --libs tarn)
  output=$("$work/count-$kind" "$fixture")
  [ "$output" = "8 positions, 12 triangles" ] || fail "C consumer printed '$output'"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/gl-$kind" tests/consumers/c/gl.c \
    $(pkg-config --cflags --libs tarn-gl)
  output=$("$work/gl-$kind")
  [ "$output" = "tarn-gl links" ] || fail "C drawing consumer printed '$output'"

  quietly cmake -S tests/consumers/cpp -B "$work/cpp-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  quietly cmake --build "$work/cpp-$kind"
  output=$("$work/cpp-$kind/consumer" "$fixture")
  expected=$'caps: 4 triangles\nsides: 8 triangles\ndefault: 0 triangles\nfitted: 2 2 2'
  [ "$output" = "$expected" ] || fail "C++ consumer printed '$output'"
  # The package promises that tarn::tarn alone needs no OpenGL.
  quietly cmake -S tests/consumers/cpp -B "$work/cpp-nogl-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DTARN_CONSUMER_GL=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON
  quietly cmake --build "$work/cpp-nogl-$kind"
  output=$("$work/cpp-nogl-$kind/consumer" "$fixture")
  [ "$output" = "$expected" ] || fail "C++ consumer without OpenGL printed '$output'"
  # A C project's linker knows no C++ runtime: the package brings it.
  quietly cmake -S tests/consumers/c -B "$work/c-cmake-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  quietly cmake --build "$work/c-cmake-$kind"
  output=$("$work/c-cmake-$kind/count" "$fixture")
  [ "$output" = "8 positions, 12 triangles" ] || fail "C CMake consumer printed '$output'"
  output=$("$work/c-cmake-$kind/gl")
  [ "$output" = "tarn-gl links" ] || fail "C CMake drawing consumer printed '$output'"
  unset PKG_CONFIG_PATH LD_LIBRARY_PATH

  # The installed tool finds its shared library by itself.
  [ -x "$prefix/bin/tarn" ] || fail "$kind: bin/tarn not installed"
  /usr/bin/python3 tool/tests/test_tool.py "$prefix/bin/tarn" 2>"$work/log" || {
    cat "$work/log" >&2
    fail "$kind: the installed tool fails its tests"
  }
done
# Without OpenGL and GLUT to be found: the library and the tool build and
# install, and tarn::tarn serves a consumer.
echo "-- without OpenGL or GLUT"
build=$source/build/install-nogl
prefix=$work/nogl
quietly cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_WERROR=ON \
  -DTARN_BUILD_GL=OFF -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=ON \
  -DTARN_BUILD_VIEWER=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON -DCMAKE_DISABLE_FIND_PACKAGE_GLUT=ON \
  "${launchers[@]}"
quietly cmake --build "$build" -j "$jobs"
quietly cmake --install "$build" --prefix "$prefix"
libdir=$(cd "$prefix" && echo lib*)
[ -f "$prefix/$libdir/libtarn.a" ] || fail "nogl: libtarn.a not installed"
[ ! -e "$prefix/$libdir/libtarn_gl.a" ] || fail "nogl: libtarn_gl.a installed"
output=$("$prefix/bin/tarn" info "$fixture")
grep -q "^positions  *8$" <<<"$output" || fail "nogl: the tool printed '$output'"
quietly cmake -S tests/consumers/cpp -B "$work/cpp-nogl" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DTARN_CONSUMER_GL=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON
quietly cmake --build "$work/cpp-nogl"
[ "$("$work/cpp-nogl/consumer" "$fixture" | tail -n 1)" = "fitted: 2 2 2" ] ||
  fail "nogl: the C++ consumer failed"
quietly cmake -S tests/consumers/c -B "$work/c-cmake-nogl" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DTARN_CONSUMER_GL=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON
quietly cmake --build "$work/c-cmake-nogl"
[ "$("$work/c-cmake-nogl/count" "$fixture")" = "8 positions, 12 triangles" ] ||
  fail "nogl: the C CMake consumer failed"
echo "test-install: static and shared installs work, and the library and the tool build without OpenGL"
