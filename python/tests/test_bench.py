"""bench/python_read.py reads on the threads it says it reads on."""

import subprocess
import sys

import pytest

from conftest import ROOT


def test_the_children_read_on_the_threads_asked_for(tmp_path):
    # Only the two small files; TARN_THREADS must not decide for tarn.
    done = subprocess.run(
        [sys.executable, str(ROOT / "bench" / "python_read.py"), str(tmp_path), "--runs", "1",
         "--sizes", "--threads", "3", "--python", sys.executable],
        capture_output=True, text=True, env={"TARN_THREADS": "2", "PATH": "/usr/bin:/bin"},
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("tarn reads on 3 threads;")
    assert "| quads-and-triangles.obj | tarn | " in done.stdout
