"""Views, processing methods, writing and threads."""

import gc
import os
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import tarn
from conftest import FIXTURES

CUBE = FIXTURES[1]


def cube():
    return tarn.read(CUBE)


def test_views_share_the_model_memory_and_writing_sees_changes(tmp_path):
    model = cube()
    positions = model.positions
    assert np.shares_memory(positions, model.positions)
    positions[0] = (7.5, -2.25, 1.0)
    model.write(tmp_path / "out.obj")
    assert "v 7.500000 -2.250000 1.000000" in (tmp_path / "out.obj").read_text()
    model.scale(2.0)
    assert positions[0].tolist() == [15.0, -4.5, 2.0]


def test_views_outlive_the_model():
    positions = cube().positions
    normals = tarn.read(FIXTURES[0]).normals
    gc.collect()
    expected = tarn.read(CUBE).positions.copy()
    np.testing.assert_array_equal(positions, expected)
    assert normals is None or normals.sum() == normals.sum()


def test_rebuilt_arrays_leave_older_views_valid():
    model = cube()
    old = model.positions
    before = old.copy()
    model.compute_vertex_normals(90.0)
    normals = model.normals
    kept = model.weld(0.5)
    model.compute_vertex_normals(30.0)
    model.linear_texcoords()
    np.testing.assert_array_equal(old, before)
    assert normals.shape[1] == 3 and np.isfinite(normals).all()
    assert model.positions.shape == (kept, 3)
    assert model.triangles.max() < kept


def test_index_copies_are_made_once_and_follow_changes():
    model = cube()
    first = model.triangles
    assert model.triangles is first and not first.flags.writeable
    model.reverse_winding()
    np.testing.assert_array_equal(model.triangles, first[:, ::-1])


def test_processing_methods():
    model = cube()
    low, high = model.bounds()
    np.testing.assert_allclose(np.array(model.extents()), high - low)
    factor = model.unitize()
    assert factor > 0
    low, high = model.bounds()
    assert max(high - low) == pytest.approx(2.0)
    model.compute_facet_normals()
    assert model.facet_normals.shape == (len(model), 3)
    np.testing.assert_allclose(np.linalg.norm(model.facet_normals, axis=1), 1, rtol=1e-5)
    model.compute_vertex_normals(90.0)
    assert model.normal_indices.min() >= 0 and model.normal_indices.max() < len(model.normals)
    model.spheremap_texcoords()
    assert model.texcoords.shape[1] == 2
    np.testing.assert_array_equal(model.texcoord_indices, model.normal_indices)
    model.linear_texcoords()
    assert len(model.texcoords) == len(model.positions)
    assert 0 <= model.texcoords.min() and model.texcoords.max() <= 1
    model.translate((1, 2, 3))
    np.testing.assert_allclose((model.bounds()[0] + model.bounds()[1]) / 2, [1, 2, 3], atol=1e-6)


def test_vertex_normals_need_no_facet_normals_first():
    model = tarn.Model.from_arrays([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]])
    model.compute_vertex_normals()
    np.testing.assert_allclose(model.normals, [[0, 0, 1]] * 3)


def test_arguments_the_library_would_assert_on_raise():
    model = tarn.Model.from_arrays([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]])
    with pytest.raises(ValueError, match="normals"):
        model.spheremap_texcoords()
    for epsilon in (-1, float("nan")):
        with pytest.raises(ValueError):
            model.weld(epsilon)
    with pytest.raises(ValueError):
        model.write("a\0b.obj")
    with pytest.raises(TypeError):
        tarn.Model()


def test_write_modes_round_trip(tmp_path):
    model = tarn.read(FIXTURES[0])
    model.compute_vertex_normals(90.0)
    path = tmp_path / "car.obj"
    model.write(path, mode=tarn.Mode.SMOOTH | tarn.Mode.MATERIAL, shortest_floats=True, exact=True)
    back = tarn.read(path)
    np.testing.assert_array_equal(back.positions, model.positions)
    np.testing.assert_array_equal(back.normals, model.normals)
    np.testing.assert_array_equal(back.triangles, model.triangles)
    assert [m.name for m in back.materials] == [m.name for m in model.materials]


def test_write_warns_of_a_mode_the_model_cannot_serve(tmp_path):
    model = tarn.Model.from_arrays(np.eye(3), [[0, 1, 2]])
    seen = []
    model.write(tmp_path / "out.obj", tarn.Mode.TEXTURE, on_warning=seen.append)
    assert seen and "texture" in seen[0]


def test_normals_warn_once_with_the_count_of_unused_positions(capfd):
    positions = np.arange(18, dtype=np.float32).reshape(6, 3) % 5
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tarn.Model.from_arrays(positions, [[0, 1, 2]]).compute_vertex_normals(45.0)
    assert [(w.category, str(w.message)) for w in caught] == [
        (tarn.ProcessWarning, "tarnVertexNormals(): 3 vertices w/o a triangle")
    ]
    assert caught[0].filename == __file__
    seen = []
    model = tarn.Model.from_arrays(positions[:4], [[0, 1, 2]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        model.compute_vertex_normals(45.0, on_warning=seen.append)
    assert seen == ["tarnVertexNormals(): 1 vertex w/o a triangle"]
    assert len(model.normals) == 3
    # Nothing of it on the C library's standard error.
    assert capfd.readouterr().err == ""


def test_write_failure_raises_and_does_not_end_the_interpreter(tmp_path):
    with pytest.raises(tarn.WriteError) as caught:
        cube().write(tmp_path / "missing" / "out.obj")
    assert isinstance(caught.value, OSError) and "missing" in str(caught.value)


def test_threads_work_on_distinct_models():
    errors = []

    def work():
        try:
            for _ in range(20):
                model = tarn.read(FIXTURES[0])
                model.weld(1e-3)
                model.compute_vertex_normals(45.0)
                assert model.normals is not None
        except Exception as error:  # reported below, on the main thread
            errors.append(error)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors


def test_one_model_shared_by_threads_stays_consistent():
    model = tarn.read(FIXTURES[0])
    done = threading.Event()

    errors = []

    def look():
        try:
            while not done.is_set():
                normals = model.normals
                assert normals is None or np.isfinite(normals).all()
                assert model.positions.shape[1] == 3
        except Exception as error:  # reported below, on the main thread
            errors.append(error)

    watcher = threading.Thread(target=look)
    watcher.start()
    for _ in range(50):
        model.weld(1e-3)
        model.compute_vertex_normals(60.0)
    done.set()
    watcher.join()
    assert not errors


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int16])
@pytest.mark.parametrize("itype", [np.int32, np.int64, np.uint8])
def test_from_arrays_types(dtype, itype, tmp_path):
    positions = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], dtype)
    triangles = np.array([[0, 1, 2], [0, 2, 3]], itype)
    model = tarn.Model.from_arrays(positions, triangles)
    np.testing.assert_array_equal(model.positions, positions.astype(np.float32))
    np.testing.assert_array_equal(model.triangles, triangles)
    model.write(tmp_path / "quad.obj")
    np.testing.assert_array_equal(tarn.read(tmp_path / "quad.obj").triangles, triangles)


def test_from_arrays_with_normals_texcoords_and_colours(tmp_path):
    positions = np.eye(3)
    model = tarn.Model.from_arrays(
        positions,
        [[0, 1, 2]],
        normals=[[0, 0, 1]],
        normal_indices=[[0, 0, -1]],
        texcoords=[[0, 0], [1, 0], [0, 1]],
        colors=[[1, 0, 0]] * 3,
    )
    np.testing.assert_array_equal(model.normal_indices, [[0, 0, -1]])
    np.testing.assert_array_equal(model.texcoord_indices, [[0, 1, 2]])
    np.testing.assert_array_equal(model.colors, [[1, 0, 0]] * 3)
    model.write(tmp_path / "t.obj", tarn.Mode.SMOOTH | tarn.Mode.TEXTURE)
    assert tarn.read(tmp_path / "t.obj").texcoords.shape == (3, 2)


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"positions": np.zeros((3, 2))}, ValueError),
        ({"positions": np.zeros(9)}, ValueError),
        ({"positions": np.array([["a"] * 3] * 3)}, TypeError),
        ({"triangles": [[0, 1, 3]]}, ValueError),
        ({"triangles": [[0, 1, -1]]}, ValueError),
        ({"triangles": [[0.0, 1.0, 2.0]]}, TypeError),
        ({"triangles": [[0, 1]]}, ValueError),
        ({"normals": [[0, 0, 1]]}, ValueError),
        ({"normals": [[0, 0, 1]], "normal_indices": [[0, 0, 1]]}, ValueError),
        ({"normals": [[0, 0, 1]], "normal_indices": [[0, 0, 0], [0, 0, 0]]}, ValueError),
        ({"normal_indices": [[0, 0, 0]]}, ValueError),
        ({"texcoords": np.zeros((3, 3))}, ValueError),
        ({"colors": np.zeros((2, 3))}, ValueError),
    ],
)
def test_from_arrays_refuses_bad_input(kwargs, error):
    arguments = {"positions": np.eye(3), "triangles": [[0, 1, 2]]}
    arguments.update(kwargs)
    with pytest.raises(error):
        tarn.Model.from_arrays(**arguments)


def test_from_arrays_copies_its_input():
    positions = np.eye(3, dtype=np.float32)
    model = tarn.Model.from_arrays(positions, [[0, 1, 2]])
    positions[0, 0] = 9
    assert model.positions[0, 0] == 1


def ppm(maxval, pixels, comment=b""):
    return b"P6\n" + comment + b"%d %d\n%d\n" % (pixels.shape[1], pixels.shape[0], maxval) + pixels.tobytes()


def test_read_ppm(write):
    pixels = np.arange(2 * 3 * 3, dtype=np.uint8).reshape(2, 3, 3)
    image = tarn.read_ppm(write("a.ppm", ppm(255, pixels, b"# made by hand\n")))
    assert image.dtype == np.uint8 and image.shape == (2, 3, 3)
    np.testing.assert_array_equal(image, pixels)


@pytest.mark.parametrize(
    "maxval, stored, expected",
    [
        (65535, [[[65535, 0, 32768], [1, 2, 0x1234]]], [[[65535, 0, 32768], [1, 2, 0x1234]]]),
        (1000, [[[1000, 500, 0]]], [[[65535, 32768, 0]]]),
    ],
)
def test_read_ppm_keeps_sixteen_bits(write, maxval, stored, expected):
    image = tarn.read_ppm(write("w.ppm", ppm(maxval, np.array(stored, ">u2"))))
    assert image.dtype == np.uint16 and image.shape == np.array(expected).shape
    np.testing.assert_array_equal(image, expected)


@pytest.mark.parametrize(
    "data, reason",
    [
        (b"P3\n1 1\n255\n0 0 0\n", "Not a raw PPM file"),
        (b"P6\n2 2\n255\n\0\0", "PPM pixel data ends early"),
        (b"", "Not a raw PPM file"),
        (b"P6\n1 1\n70000\n", "PPM maximum value out of range"),
    ],
)
def test_read_ppm_refuses_bad_files_with_the_reason(write, data, reason, capfd):
    path = write("bad.ppm", data)
    with pytest.raises(tarn.ReadError) as raised:
        tarn.read_ppm(path)
    assert str(raised.value) == f"{path}: {reason}"
    assert raised.value.path == str(path)
    assert capfd.readouterr() == ("", "")


def test_read_ppm_missing(tmp_path):
    with pytest.raises(FileNotFoundError):
        tarn.read_ppm(tmp_path / "none.ppm")


def test_read_ppm_refuses_a_fifo_at_once_but_reads_standard_input(tmp_path):
    # In a child, which a read that waits can't hang.
    fifo = tmp_path / "f.ppm"
    os.mkfifo(fifo)
    code = ("import sys, tarn\n"
            "try:\n    tarn.read_ppm(sys.argv[1])\nexcept tarn.ReadError as error:\n    print(error)\n"
            "print(tarn.read_ppm('/dev/stdin').tolist())\n")
    pixels = np.arange(6, dtype=np.uint8).reshape(1, 2, 3)
    child = subprocess.run([sys.executable, "-c", code, str(fifo)], input=ppm(255, pixels),
                           capture_output=True, timeout=30)
    assert child.stdout.decode().splitlines() == [f"{fifo}: not a regular file",
                                                  str(pixels.tolist())], child.stderr


def test_weld_keeps_each_kept_position_its_colour():
    positions = [[0, 0, 0], [1, 0, 0], [0, 0, 0], [5, 5, 5], [1, 0, 0], [0, 1, 0]]
    colors = [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [1, 0, 1], [0, 1, 1]]
    model = tarn.Model.from_arrays(positions, [[2, 4, 5]], colors=colors)
    assert model.weld(0.1) == 4
    np.testing.assert_array_equal(model.positions, [[0, 0, 0], [1, 0, 0], [5, 5, 5], [0, 1, 0]])
    np.testing.assert_array_equal(model.colors, [[1, 0, 0], [0, 1, 0], [1, 1, 0], [0, 1, 1]])
    np.testing.assert_array_equal(model.triangles, [[0, 1, 3]])
