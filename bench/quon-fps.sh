#!/usr/bin/env bash
# quon-fps.sh: Quon's frame rate under Xvfb at 500 x 500, solid and wire, and
# the share of a frame's time spent outside OpenGL.
# Usage: bench/quon-fps.sh BUILD_DIR [FRAMES]   (from the project's root)
set -euo pipefail
build=$1
frames=${2:-600}
gl=$(scripts/xserver.sh "$build/bench/quon_fps" "$frames")
nogl=$("$build/bench/quon_fps_nogl" "$frames")
echo "$gl" "$nogl" | awk '{
  printf "quon, 500 x 500 under Xvfb (Mesa llvmpipe), %s frames each\n", '"$frames"'
  printf "  solid: %6.1f frames/s, %5.2f ms a frame, %5.2f%% of it outside OpenGL\n", 1 / $3, 1000 * $3, 100 * $8 / $3
  printf "  wire:  %6.1f frames/s, %5.2f ms a frame, %5.2f%% of it outside OpenGL\n", 1 / $5, 1000 * $5, 100 * $10 / $5
  printf "  wire / solid frame rate: %.2f\n", $3 / $5
}'
