"""Copies and pickles: independent models that hold all the original held."""

import copy
import pickle
import warnings

import numpy as np
import pytest

import tarn
from conftest import FIXTURES, held

REAL = FIXTURES[-1]


def everything(model):
    """What a model holds, its path too."""
    return held(model), model.path


def processed():
    """A model with colours, materials, maps, groups, smoothing groups and
    computed normals, facet normals and texture coordinates."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = tarn.read(REAL)
    model.compute_vertex_normals(60.0)
    model.linear_texcoords()
    return model


@pytest.mark.parametrize(
    "make",
    [copy.copy, copy.deepcopy, lambda m: pickle.loads(pickle.dumps(m, protocol=5))],
    ids=["copy", "deepcopy", "pickle"],
)
def test_a_copy_holds_everything_and_shares_nothing(make):
    model = processed()
    before = everything(model)
    twin = make(model)
    assert everything(twin) == before
    assert not np.shares_memory(twin.positions, model.positions)
    twin.scale(2.0)
    twin.normals[:] = 0
    twin.library = "other.mtl"
    assert everything(model) == before


def test_a_copy_writes_what_the_original_writes(tmp_path):
    model = processed()
    model.compute_facet_normals()  # now written flat, as tarn convert would
    twin = pickle.loads(pickle.dumps(model))
    for name, which in (("a", model), ("b", twin)):
        (tmp_path / name).mkdir()
        which.write(tmp_path / name / "out.obj", shortest_floats=True)
    for name in ("out.obj", "real.mtl"):
        assert (tmp_path / "a" / name).read_text() == (tmp_path / "b" / name).read_text()
    assert "vn " in (tmp_path / "a" / "out.obj").read_text()


def test_a_model_from_arrays_and_an_empty_one_pickle(write):
    built = tarn.Model.from_arrays(np.eye(3), [[0, 1, 2]], colors=np.eye(3))
    empty = tarn.read(write("empty.obj", ""))
    for model in (built, empty):
        assert everything(pickle.loads(pickle.dumps(model))) == everything(model)


def test_a_damaged_state_is_refused():
    state = processed()._model.save()
    other_build = state[:8] + b"\xff" * 4 + state[12:]
    for damaged in (state[:-1], state + b"\0", state[:100], other_build, b""):
        with pytest.raises(ValueError, match="state of a tarn model"):
            tarn._restore(damaged)
    # Every position index past the end: the triangles' checks catch it.
    model = tarn.Model.from_arrays(np.eye(3), [[0, 1, 2]])
    state = bytearray(model._model.save())
    at = state.index(np.array([1, 2, 3, 0, 0, 0], np.uint32).tobytes())
    state[at : at + 4] = np.array([9], np.uint32).tobytes()
    with pytest.raises(ValueError, match="state of a tarn model"):
        tarn._restore(bytes(state))


def test_a_state_whose_lines_name_no_position_is_refused(write):
    model = tarn.read(write("wire.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n"))
    assert model.element_positions.tolist() == [0, 1]
    state = bytearray(model._model.save())
    # Its corners come last: a flag, positions 1 and 2, no texture coordinates.
    assert state.endswith(b"\1" + np.array([1, 2], np.uint32).tobytes() + b"\0")
    state[-5:-1] = np.array([3], np.uint32).tobytes()
    with pytest.raises(ValueError, match="state of a tarn model"):
        tarn._restore(bytes(state))
