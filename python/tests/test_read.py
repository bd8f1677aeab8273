"""Reading files into arrays, errors and warnings."""

import dataclasses
import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pytest

import tarn
from conftest import FIXTURES


def reference(path):
    """The v, vn and vt records of a file, and its face corner counts, read
    without the library."""
    kinds = {"v": [], "vn": [], "vt": []}
    triangles = 0
    for line in path.read_text().splitlines():
        words = line.split("#")[0].split()
        if not words:
            continue
        if words[0] in kinds:
            width = 2 if words[0] == "vt" else 3
            kinds[words[0]].append([float(w) for w in words[1 : 1 + width]])
        elif words[0] == "f":
            triangles += len(words) - 3
    arrays = {k: np.array(v, np.float32).reshape(-1, 2 if k == "vt" else 3) for k, v in kinds.items()}
    return arrays, triangles


@pytest.mark.parametrize("strict", [False, True])
@pytest.mark.parametrize("path", FIXTURES, ids=lambda p: p.name)
def test_fixture_arrays_match_the_file(path, strict):
    if strict and path.name in ("real.obj", "mixed.obj"):
        pytest.skip("written for the real-file mode")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = tarn.read(path, strict=strict)
    arrays, triangles = reference(path)
    np.testing.assert_array_equal(model.positions, arrays["v"])
    assert model.positions.dtype == np.float32 and model.positions.flags.c_contiguous
    for name, key in (("normals", "vn"), ("texcoords", "vt")):
        got = getattr(model, name)
        if len(arrays[key]):
            np.testing.assert_array_equal(got, arrays[key])
    assert model.triangles.shape == (triangles, 3) and model.triangles.dtype == np.int32
    assert 0 <= model.triangles.min() and model.triangles.max() < len(model.positions)
    assert len(model) == triangles
    grouped = np.sort(np.concatenate([g.triangles for g in model.groups]))
    np.testing.assert_array_equal(grouped, np.arange(triangles))


def test_real_file_mode_keeps_colours_materials_and_maps():
    path = FIXTURES[-1]
    seen = []
    model = tarn.read(path, on_warning=seen.append)
    np.testing.assert_array_equal(model.colors, [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]])
    assert [g.name for g in model.groups] == ["default", "box", "lid"]
    names = [m.name for m in model.materials]
    assert names[:3] == ["default", "red", "glass"]
    glass = model.materials[2]
    assert glass.opacity == pytest.approx(0.25) and glass.library == "real.mtl"
    assert glass.diffuse_map.file == "glass tile.png" and glass.diffuse_map.scale == (2, 2, 1)
    assert list(model.triangle_materials) == [1, 2, 1]
    assert list(model.smoothing_groups) == [0, 1, 1]
    assert seen and "real.obj:" in seen[0] and '"bevel"' in seen[0]


@pytest.mark.parametrize("strict", [False, True])
def test_a_material_made_in_python_starts_as_one_read_without_fields(write, strict):
    write("bare.mtl", "newmtl bare\n")
    model = tarn.read(write("bare.obj", "mtllib bare.mtl\nusemtl bare\nv 0 0 0\nf 1 1 1\n"),
                      strict=strict)
    read = model.materials[1]
    made = tarn.Material("bare", library=read.library)
    for name, value in dataclasses.asdict(made).items():
        if isinstance(value, (float, tuple)):
            value = pytest.approx(value)
        assert getattr(read, name) == value, name


def test_lines_and_points_in_their_groups_and_materials(write):
    write("c.mtl", "newmtl red\nKd 1 0 0\n")
    text = "mtllib c.mtl\nv 0 0 0\nv 1 0 0\nvt 0 0\nl 1 2/1\ng wire\nusemtl red\np 2 -2\n"
    model = tarn.read(write("wire.obj", text))
    assert model.lines.tolist() == [[0, 2, 0, 0]]
    assert model.points.tolist() == [[2, 2, 1, 1]]
    assert [g.name for g in model.groups] == ["default", "wire"]
    assert model.element_positions.tolist() == [0, 1, 1, 0]
    assert model.element_texcoords.tolist() == [-1, 0, -1, -1]
    strict = tarn.read(write("wire.obj", text), strict=True)
    assert strict.lines.shape == (0, 4) and strict.element_positions.shape == (0,)


def test_warnings_go_to_the_warnings_module_without_a_callback():
    with pytest.warns(tarn.ReadWarning, match="real.obj:"):
        tarn.read(FIXTURES[-1])


def test_strict_mode_has_no_colours():
    assert tarn.read(FIXTURES[0], strict=True).colors is None


@pytest.mark.parametrize("strict", [False, True])
@pytest.mark.parametrize(
    "name, error, code",
    [
        ("none.obj", FileNotFoundError, errno.ENOENT),
        (".", IsADirectoryError, errno.EISDIR),
        ("model.obj/x.obj", NotADirectoryError, errno.ENOTDIR),
        ("loop.obj", OSError, errno.ELOOP),
        ("x" * 300 + ".obj", OSError, errno.ENAMETOOLONG),
    ],
    ids=["missing", "directory", "not a directory", "link loop", "name too long"],
)
def test_a_file_that_cannot_be_opened_raises_its_oserror(tmp_path, strict, name, error, code):
    (tmp_path / "model.obj").write_text("v 0 0 0\n")
    (tmp_path / "loop.obj").symlink_to("loop.obj")
    with pytest.raises(error) as caught:
        tarn.read(tmp_path / name, strict=strict)
    assert caught.value.errno == code and not isinstance(caught.value, tarn.ReadError)
    assert caught.value.filename == str(tmp_path / name)


def test_an_unreadable_file_raises_permission_error():
    # Root reads every file: the read then runs as nobody.
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o755)
        path = os.path.join(directory, "secret.obj")
        with open(path, "w") as out:
            out.write("v 0 0 0\n")
        os.chmod(path, 0)
        check = (
            "import sys, tarn\n"
            "try:\n    tarn.read(sys.argv[1])\n"
            "except PermissionError as error:\n    print(error.errno, error.filename)\n"
        )
        user = {"user": 65534} if os.geteuid() == 0 else {}
        done = subprocess.run(
            [sys.executable, "-c", check, path], capture_output=True, text=True, **user
        )
        assert done.stdout == f"{errno.EACCES} {path}\n", done.stderr


def test_strict_mode_library_that_cannot_be_opened_raises_its_oserror(write):
    path = write("model.obj", "mtllib gone.mtl\nv 0 0 0\n")
    with pytest.raises(FileNotFoundError) as caught:
        tarn.read(path, strict=True)
    assert caught.value.filename == str(path.parent / "gone.mtl")


TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n"


@pytest.mark.parametrize(
    "text, strict, line, message",
    [
        (TRIANGLE + "f 1 2 3\nf 1 2 9\n", False, 5, "bad.obj:5: face names position 9"),
        (TRIANGLE + "f 1 2 3\nf 1 2 9\n", True, 5, 'bad.obj", line 5: bad vertex index 9'),
        ("v 0 0 0\nv 1 x 0\n", False, 2, "bad.obj:2: bad number"),
        ("v 0 0 0\nf 0 1 1\n", False, 2, "bad.obj:2:"),
        ("v 0 0 0\nf 0 1 1\n", True, 2, 'bad.obj", line 2: bad vertex index 0'),
        (TRIANGLE + "vx 1\n", True, 4, 'bad.obj:4: tarnFirstPass(): Unknown token "vx".'),
        # A face's corners go on across the line end; the token stands mid-line.
        (TRIANGLE + "f 1 2\n 3 vq\n", True, 5, 'bad.obj:5: tarnFirstPass(): Unknown token "vq".'),
    ],
    ids=["index beyond", "strict index beyond", "bad number", "index zero",
         "strict index zero", "strict unknown token", "strict token mid-line"],
)
def test_bad_file_raises_read_error_with_file_and_line(write, text, strict, line, message):
    path = write("bad.obj", text)
    with pytest.raises(tarn.ReadError) as caught:
        tarn.read(path, strict=strict)
    assert isinstance(caught.value, ValueError)
    assert caught.value.line == line and caught.value.path.endswith("bad.obj")
    assert message in str(caught.value)


def test_strict_unknown_token_line_on_threads(write):
    # Large enough to be read in chunks on several threads; the token is in
    # a later chunk, whose lines are counted from the file's start.
    lines = ["v %d 0 0\n" % i for i in range(200000)]
    lines[150000] = "vx 1\n"
    path = write("large.obj", "".join(lines))
    for threads in (1, 4):
        with pytest.raises(tarn.ReadError) as caught:
            tarn.read(path, strict=True, threads=threads)
        assert caught.value.line == 150001
        assert str(caught.value).startswith(f"{path}:150001: tarnFirstPass(): Unknown token")


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"threads": 0}, ValueError),
        ({"threads": 1.5}, ValueError),
        ({"threads": True}, ValueError),
        ({"threads": tarn.MAX_THREADS + 1}, ValueError),
        ({"threads": 2**31}, ValueError),
        ({"on_warning": 3}, TypeError),
    ],
)
def test_bad_arguments(kwargs, error):
    with pytest.raises(error):
        tarn.read(FIXTURES[0], **kwargs)
    with pytest.raises(ValueError, match="NUL"):
        tarn.read("a\0b.obj")


def test_threads_read_what_one_thread_reads(write):
    # Large enough to be read in chunks on several threads.
    lines = []
    for i in range(60000):
        lines.append("v %d.5 %d.25 -%d\nvn 0 %d 1\n" % (i, i % 7, i % 13, i % 3))
        if i % 5000 == 0:
            lines.append("g part%d\n" % (i // 5000))
        if i >= 2:
            lines.append("f -3//-3 -2//-2 -1//-1\n")
    path = write("large.obj", "".join(lines))
    one = tarn.read(path, strict=True, threads=1)
    many = tarn.read(path, strict=True, threads=4)
    for name in ("positions", "normals", "triangles", "normal_indices"):
        np.testing.assert_array_equal(getattr(one, name), getattr(many, name))
    assert [g.name for g in one.groups] == [g.name for g in many.groups]


def test_empty_file(write):
    model = tarn.read(write("empty.obj", ""))
    assert model.positions.shape == (0, 3) and model.triangles.shape == (0, 3)
    assert model.normals is None and model.texcoords is None and model.colors is None
    assert model.extents() == (0, 0, 0)
    assert [b.tolist() for b in model.bounds()] == [[0, 0, 0], [0, 0, 0]]


def test_names_that_are_not_ascii_or_not_utf8(write):
    write("m.mtl", b"newmtl caf\xc3\xa9\nmap_Kd -imfchan r tex.png\nnewmtl raw\xff\n")
    path = write("m.obj", b"mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng gr\xc3\xbcn\nusemtl raw\xff\nf 1 2 3\n")
    model = tarn.read(path)
    assert [m.name for m in model.materials][1:] == ["caf\u00e9", "raw\udcff"]
    assert model.materials[1].diffuse_map.channel == "r"
    assert model.groups[-1].name == "gr\u00fcn"


@pytest.mark.skipif(not shutil.which("strace"), reason="strace counts the threads")
def test_thread_counts_mean_what_the_library_says(tmp_path):
    # The threads a read starts beyond those of a read on one, counted by
    # strace: threads=N is N, None TARN_THREADS, else every core.
    cores = min(len(os.sched_getaffinity(0)), tarn.MAX_THREADS)
    if cores < 4:
        pytest.skip("every core must be more than the counts asked for")
    path = tmp_path / "big.obj"
    path.write_text("".join("v %d.5 1 2\n" % i for i in range(200000))
                    + "".join("f %d %d %d\n" % (i - 1, i, i + 1) for i in range(2, 200000)))
    trace = tmp_path / "trace"

    def started(threads, environment):
        env = {k: v for k, v in os.environ.items() if k != "TARN_THREADS"}
        env.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
        if environment is not None:
            env["TARN_THREADS"] = environment
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", str(trace),
                        sys.executable, "-c", "import sys, tarn; tarn.read(sys.argv[1], threads=%r)"
                        % threads, str(path)], check=True, env=env, timeout=300)
        return len(re.findall(r"\bclone3?\(", trace.read_text()))

    alone = started(1, None)
    for threads, environment, expected in [
            (None, None, cores), (None, "3", 3), (None, "x", cores), (1, "3", 1), (4, None, 4)]:
        assert started(threads, environment) - alone + 1 == expected, (threads, environment)
