#!/usr/bin/python3
"""pictures.py: the README's pictures of tarnview, taken by tarnview itself.

    TARNVIEW=build/release/viewer/tarnview viewer/pictures.py docs

(scripts/pictures.sh runs it, with the README's other pictures.)

Runs the viewer on a private X server with the test fixtures, drives it with
xdotool and converts the frames it captures to small PNGs with ImageMagick."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tests"))
import fixtures  # noqa: E402
from viewer_test import Viewer  # noqa: E402

# Per model: the pictures and the keys pressed before each, one after another.
SHOTS = [
    ("torus.obj", [
        ("viewer-smooth-material.png", []),
        ("viewer-flat-material.png", ["f"]),
        ("viewer-flat-wire-colour.png", ["w", "c"]),
    ]),
    ("ring.obj", [
        ("viewer-smooth-texture.png", []),
    ]),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tarnview-pictures-") as directory:
        fixtures.write_all(directory)
        for model, shots in SHOTS:
            viewer = Viewer(directory, model)
            try:
                viewer.drag(1, 0, 70)  # tip the ring towards the camera
                viewer.frame_after()
                for name, keys in shots:
                    viewer.frame_after(*keys)
                    subprocess.run(["convert", viewer.frame_path, "-resize", "240x240",
                                    "-strip", os.path.join(out, name)], check=True)
                    print(os.path.join(out, name))
            finally:
                viewer.close()
    shutil.rmtree(os.path.join(out, "__pycache__"), ignore_errors=True)


if __name__ == "__main__":
    main()
