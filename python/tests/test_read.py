"""Reading files into arrays, errors and warnings."""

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
    assert seen and "real.obj:" in seen[0] and '"l"' in seen[0]


def test_warnings_go_to_the_warnings_module_without_a_callback():
    with pytest.warns(tarn.ReadWarning, match="real.obj:"):
        tarn.read(FIXTURES[-1])


def test_strict_mode_has_no_colours():
    assert tarn.read(FIXTURES[0], strict=True).colors is None


def test_missing_file_and_directory(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        tarn.read(tmp_path / "none.obj")
    assert caught.value.filename.endswith("none.obj")
    with pytest.raises(IsADirectoryError):
        tarn.read(tmp_path)


@pytest.mark.parametrize(
    "text, line",
    [
        ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n", 5),
        ("v 0 0 0\nv 1 x 0\n", 2),
        ("v 0 0 0\nf 0 1 1\n", 2),
    ],
    ids=["index beyond", "bad number", "index zero"],
)
def test_bad_file_raises_read_error_with_file_and_line(write, text, line):
    path = write("bad.obj", text)
    with pytest.raises(tarn.ReadError) as caught:
        tarn.read(path)
    assert isinstance(caught.value, ValueError)
    assert caught.value.line == line and caught.value.path.endswith("bad.obj")
    assert f"bad.obj:{line}:" in str(caught.value)


def test_strict_mode_failure_does_not_end_the_interpreter(write):
    path = write("bad.obj", "vx 1\n")
    with pytest.raises(tarn.ReadError):
        tarn.read(path, strict=True)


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
