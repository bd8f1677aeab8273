"""What Model.write writes: by default all the model holds, else the mode asked for."""

import re
import warnings

import numpy as np
import pytest

import tarn
from conftest import FIXTURES, ROOT


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return tarn.read(path)


def written(model, tmp_path, **kwargs):
    path = tmp_path / "out.obj"
    model.write(path, **kwargs)
    return read(path)


def same(a, b):
    return (a is None and b is None) or (a is not None and b is not None and np.array_equal(a, b))


@pytest.mark.parametrize(
    "steps",
    [[], ["vertex"], ["vertex", "facet"], ["facet"], ["texcoords"]],
    ids=["as read", "vertex normals", "facet normals last", "facet normals", "texcoords"],
)
@pytest.mark.parametrize("path", FIXTURES, ids=lambda p: p.name)
def test_by_default_everything_the_model_holds(tmp_path, path, steps):
    model = read(path)
    for step in steps:
        if step == "vertex":
            model.compute_vertex_normals(60.0)
        elif step == "facet":
            model.compute_facet_normals()
        else:
            model.linear_texcoords()
    back = written(model, tmp_path, shortest_floats=True, exact=True)
    # tarn convert's rule: the facet normals when they came last, or when
    # they are the only normals; else the vertex normals.
    flat = steps[-1:] == ["facet"] or (model.facet_normals is not None and model.normals is None)
    expected = model.facet_normals if flat else model.normals
    assert bool(model.held_mode & tarn.Mode.FLAT) == (flat and expected is not None)
    assert bool(model.held_mode & tarn.Mode.SMOOTH) == (not flat and expected is not None)
    assert same(back.normals, expected)
    assert same(back.texcoords, model.texcoords)
    assert same(back.colors, model.colors)
    assert [m.name for m in back.materials] == [m.name for m in model.materials]
    np.testing.assert_array_equal(back.triangles, model.triangles)


@pytest.mark.parametrize(
    "mode, lines",
    [
        ("none", {"v"}),
        ("smooth", {"v", "vn"}),
        ("texture", {"v", "vt"}),
        ("smooth,texture,material", {"v", "vn", "vt", "mtllib", "usemtl"}),
        ("material", {"v", "mtllib", "usemtl"}),
        (tarn.Mode.SMOOTH | tarn.Mode.TEXTURE, {"v", "vn", "vt"}),
        (0, {"v"}),
    ],
)
def test_a_chosen_mode_by_flags_or_by_name(tmp_path, mode, lines):
    model = read(FIXTURES[-1])  # real.obj: materials
    model.compute_vertex_normals()
    model.linear_texcoords()
    model.write(tmp_path / "out.obj", mode)
    keywords = {
        line.split()[0]
        for line in (tmp_path / "out.obj").read_text().splitlines()
        if line and not line.startswith("#")
    }
    # real.obj's polyline is written whatever the mode.
    assert keywords - {"f", "g", "s"} == lines | {"l"}


@pytest.mark.parametrize(
    "mode, error, message",
    [
        ("smoth", ValueError, "unknown data 'smoth': choose from none, flat, smooth, texture"),
        ("smooth,", ValueError, "unknown data ''"),
        ("SMOOTH", ValueError, "unknown data 'SMOOTH'"),
        ("flat,smooth", ValueError, "choose flat or smooth normals, not both"),
        (1.5, TypeError, "mode must be"),
        (True, TypeError, "mode must be"),
        (-1, ValueError, "mode must be"),
    ],
)
def test_a_bad_mode_is_refused_before_writing(tmp_path, mode, error, message):
    with pytest.raises(error, match=message):
        read(FIXTURES[1]).write(tmp_path / "out.obj", mode)
    assert not (tmp_path / "out.obj").exists()


def glb_json(path):
    """The JSON chunk of a .glb file, after checking its header."""
    import json
    import struct

    data = path.read_bytes()
    magic, version, length = struct.unpack_from("<4sII", data, 0)
    assert (magic, version, length) == (b"glTF", 2, len(data))
    size, kind = struct.unpack_from("<I4s", data, 12)
    assert kind == b"JSON"
    return json.loads(data[20 : 20 + size])


@pytest.mark.parametrize("path", FIXTURES, ids=lambda p: p.name)
def test_gltf_by_its_ending(tmp_path, path):
    model = read(path)
    out = tmp_path / "out.GLB"
    model.write(out)
    gltf = glb_json(out)
    indices = sum(
        gltf["accessors"][primitive["indices"]]["count"]
        for mesh in gltf["meshes"]
        for primitive in mesh["primitives"]
    )
    segments = sum(count - 1 for first, count, material, group in model.lines)
    assert indices == 3 * len(model.triangles) + 2 * segments + model.points[:, 1].sum()
    model.write(tmp_path / "one.gltf", embed=True)
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith("one")] == ["one.gltf"]


def test_options_of_the_other_format_are_refused(tmp_path):
    model = read(FIXTURES[0])
    with pytest.raises(ValueError, match="OBJ files"):
        model.write(tmp_path / "out.glb", exact=True)
    with pytest.raises(ValueError, match="glTF files"):
        model.write(tmp_path / "out.obj", embed=True)


def test_the_header_names_the_writer_and_its_version_and_no_licence(tmp_path):
    # The model's own comments may hold its licence: the header claims none.
    model = tarn.read(b"# Copyright someone, GPL\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n")
    model.library = "out.mtl"
    model.write(tmp_path / "out.obj", mode="material")
    cmake = (ROOT / "CMakeLists.txt").read_text()
    version = re.search(r"project\(tarn VERSION ([0-9.]+)", cmake).group(1)
    for name in ["out.obj", "out.mtl"]:
        about = (tmp_path / name).read_text().splitlines()[4:7]
        assert about == [
            "#  tarn, a library for Wavefront OBJ/MTL models",
            f"#  version {version}",
            "#  Source: the tarn repository, home of the Quon scene",
        ], name
