import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Every OBJ fixture of the project that both reading modes accept.
FIXTURES = [
    ROOT / "data" / "data.obj",
    ROOT / "tests" / "support" / "fixtures" / "cube.obj",
    ROOT / "tests" / "support" / "fixtures" / "shapes.obj",
    ROOT / "tool" / "tests" / "fixtures" / "soup.obj",
    ROOT / "tool" / "tests" / "fixtures" / "mixed.obj",
    ROOT / "tool" / "tests" / "fixtures" / "real.obj",
]


def held(model):
    """What a model holds but its path, as plain values, for comparing two
    models."""
    arrays = {
        name: None if getattr(model, name) is None else getattr(model, name).tolist()
        for name in (
            "positions",
            "normals",
            "texcoords",
            "colors",
            "facet_normals",
            "triangles",
            "normal_indices",
            "texcoord_indices",
            "triangle_materials",
            "smoothing_groups",
            "lines",
            "points",
            "element_positions",
            "element_texcoords",
        )
    }
    groups = [(g.name, g.triangles.tolist(), g.material) for g in model.groups]
    return arrays, groups, model.materials, model.library, model.mtllibs


@pytest.fixture
def write(tmp_path):
    """Writes text to a file in a fresh directory and returns its path."""

    def make(name, text, mode="w"):
        path = tmp_path / name
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text)
        return path

    return make


def pytest_report_header(config):
    import tarn

    return f"tarn from {os.path.dirname(tarn.__file__)}"
