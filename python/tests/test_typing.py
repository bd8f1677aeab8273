"""The package's annotations, as mypy reads them (skipped without mypy)."""

import os
import subprocess
import sys

import pytest

import tarn

pytest.importorskip("mypy")

GOOD = """
import pathlib
import tarn

model = tarn.read("a.obj", strict=True)
tarn.read(pathlib.Path("a.obj"))
tarn.read(b"a.obj")
model.write(pathlib.Path("b.obj"))
model.write("b.obj", "smooth,material")
model.write("b.obj", tarn.Mode.SMOOTH | tarn.Mode.TEXTURE)
model.library = "b.mtl"
count: int = len(model)
"""

BAD = {
    "tarn.read(3)": 'Argument 1 to "read" has incompatible type "int"',
    "tarn.read('a.obj').write(3)": 'Argument 1 to "write" of "Model" has incompatible type "int"',
    "tarn.read('a.obj', strict='yes')": 'Argument "strict" to "read" has incompatible type "str"',
    "tarn.read('a.obj').write('b.obj', 1.5)": 'Argument 2 to "write" of "Model"',
}


def mypy(tmp_path, text, target="use.py"):
    (tmp_path / "use.py").write_text(text)
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
         target],
        cwd=tmp_path, capture_output=True, text=True,
    )
    return done.returncode, done.stdout + done.stderr


@pytest.mark.parametrize("source", ["__init__.py", "_tarn.pyi"])
def test_the_package_agrees_with_its_own_annotations(tmp_path, source):
    code, output = mypy(tmp_path, "", os.path.join(os.path.dirname(tarn.__file__), source))
    assert code == 0, output


def test_annotations_accept_paths_and_refuse_other_types(tmp_path):
    code, output = mypy(tmp_path, GOOD)
    assert code == 0, output
    code, output = mypy(tmp_path, "import tarn\n" + "\n".join(BAD) + "\n")
    for line, (use, message) in enumerate(BAD.items(), start=2):
        assert f"use.py:{line}: error: {message}" in output, (use, output)
