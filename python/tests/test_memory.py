"""Reading models from bytes and from binary file objects."""

import io
import pathlib
import warnings
import zipfile

import pytest

import tarn
from conftest import FIXTURES, held

REAL = FIXTURES[-1]


def from_disk(name):
    path = pathlib.Path(name)
    return path.read_bytes() if path.is_file() else None


def quietly(function, *args, **kwargs):
    seen = []
    return function(*args, on_warning=seen.append, **kwargs), seen


FORMS = {
    "bytes": lambda data: data,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "file object": io.BytesIO,
}


@pytest.mark.parametrize("strict", [False, True])
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("path", FIXTURES, ids=lambda p: p.name)
def test_bytes_read_as_their_file(path, form, strict):
    if strict and path.name in ("real.obj", "mixed.obj"):
        pytest.skip("written for the real-file mode")
    expected, expected_warnings = quietly(tarn.read, path, strict=strict)
    source = FORMS[form](path.read_bytes())
    model, seen = quietly(tarn.read, source, strict=strict, libraries=from_disk, name=str(path))
    assert held(model) == held(expected)
    assert model.path == str(path)
    assert seen == expected_warnings


def test_a_zip_member_reads_with_its_library_from_the_zip(tmp_path):
    archive = tmp_path / "models.zip"
    with zipfile.ZipFile(archive, "w") as zf:
        zf.write(REAL, "models/real.obj")
        zf.write(REAL.with_suffix(".mtl"), "models/real.mtl")
    expected, _ = quietly(tarn.read, REAL)
    assert expected.materials[1].diffuse == (1.0, 0.0, 0.0, 1.0)  # from the library
    with zipfile.ZipFile(archive) as zf:
        as_mapping = {name: zf.read(name) for name in zf.namelist()}
        as_function = lambda name: zf.read(name) if name in zf.namelist() else None  # noqa: E731
        for libraries in (as_mapping, as_function):
            with zf.open("models/real.obj") as member:
                model, _ = quietly(tarn.read, member, libraries=libraries)
            assert held(model) == held(expected)
            assert model.path == "models/real.obj"


@pytest.mark.parametrize(
    "data, message, line",
    [
        (b"\x7fELF\x02\x01\x01\0\0\0\0\0\n", "x.obj: holds NUL bytes: not an OBJ text file", None),
        (b"hello\n" * 200000, "x.obj: no line reads as OBJ", None),
        (b"v 0 0 0\nv 1 x 0\n", "x.obj:2: bad number", 2),
    ],
    ids=["binary", "text of another kind", "bad number"],
)
def test_bad_bytes_raise_a_short_read_error_with_the_name(data, message, line):
    with pytest.raises(tarn.ReadError) as raised:
        quietly(tarn.read, data, name="x.obj")
    assert str(raised.value).startswith(message)
    assert len(str(raised.value)) < 100
    assert raised.value.path == "x.obj" and raised.value.line == line


def test_missing_libraries_are_missing_as_files_are(tmp_path):
    path = tmp_path / "m.obj"
    path.write_bytes(b"mtllib gone.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n")
    _, from_file = quietly(tarn.read, path)
    for libraries in (None, {}, lambda name: None):
        _, seen = quietly(tarn.read, path.read_bytes(), name=str(path), libraries=libraries)
        assert seen == from_file and "gone.mtl" in seen[0]
    with pytest.raises(FileNotFoundError) as raised:
        tarn.read(path.read_bytes(), name=str(path), strict=True)
    assert raised.value.filename == str(tmp_path / "gone.mtl")


def test_what_libraries_raise_or_give_wrongly_is_raised():
    data = b"mtllib a.mtl\nv 0 0 0\n"

    def broken(name):
        raise KeyError(name)

    with pytest.raises(KeyError, match="a.mtl"):
        tarn.read(data, libraries=broken)
    with pytest.raises(TypeError, match="bytes or None, not str"):
        tarn.read(data, libraries={"a.mtl": "newmtl red\n"})
    with pytest.raises(TypeError, match="mapping or a function"):
        tarn.read(data, libraries=["a.mtl"])


def test_sources_of_the_wrong_kind_are_refused(tmp_path):
    path = tmp_path / "m.obj"
    path.write_text("v 0 0 0\n")
    with open(path) as text, pytest.raises(TypeError, match="binary mode"):
        tarn.read(text)
    with pytest.raises(TypeError, match="not a path"):
        tarn.read(path, libraries={})
    with pytest.raises(TypeError, match="not int"):
        tarn.read(3)
    # A str is a path, never the text it holds, which no message shows whole.
    for text in ("v 0 0 0\n" * 3, "v 0 0 0\n" * 10000):
        with pytest.raises(OSError, match="a model's text goes as bytes") as raised:
            tarn.read(text)
        assert len(str(raised.value)) < 200
    with open(path, "rb") as binary, warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(tarn.read(binary).positions) == 1
