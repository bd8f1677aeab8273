"""Wavefront OBJ/MTL models as numpy arrays.

    import tarn
    model = tarn.read("car.obj")
    print(model.positions.shape, model.triangles.shape, model.bounds())
    model.compute_vertex_normals(90.0)
    model.write("smooth.obj")                  # all it holds, as tarn convert
    model.write("plain.obj", mode="smooth")    # or what you choose

Positions, normals, texture coordinates, facet normals and colours are numpy
views of the model's own memory; indices are 0-based copies. Nothing here can
end the interpreter: bad files and bad arguments raise exceptions. A model
copies (``copy.copy`` and ``copy.deepcopy`` both give an independent one) and
pickles, so that it can be sent to another process.
"""

from __future__ import annotations

import enum
import errno
import os
import re
import stat
import warnings
from dataclasses import dataclass, field
from typing import BinaryIO, Callable, Dict, List, Mapping, Optional, Tuple, Type, Union, cast

import numpy as np

from . import _tarn

__all__ = [
    "MAX_THREADS",
    "Group",
    "Libraries",
    "Material",
    "Mode",
    "Model",
    "PathLike",
    "ProcessWarning",
    "ReadError",
    "ReadWarning",
    "TextureMap",
    "WriteError",
    "read",
    "read_ppm",
]

# The most threads a read may be given.
MAX_THREADS: int = _tarn.MAX_THREADS


def _thread_count(threads: Optional[int]) -> int:
    # The library's thread count: None is its default (TARN_THREADS, else
    # every core).
    return _tarn.THREADS_DEFAULT if threads is None else threads


#: A file's path, as ``open()`` takes it.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class ReadError(ValueError):
    """What is wrong inside a file that was opened: it can't be read as a
    model or an image. (A file that can't be opened raises the ``OSError``
    of its errno instead: ``FileNotFoundError``, ``PermissionError``, ...)

    ``path`` is the file the message names (the model or one of its
    libraries) and ``line`` its 1-based line, or None when the fault has no
    line."""

    def __init__(self, message: str, path: Optional[str] = None, line: Optional[int] = None):
        super().__init__(message)
        self.path = path
        self.line = line


class WriteError(OSError):
    """A model that could not be written; the older files are left as they were."""


class ReadWarning(UserWarning):
    """Something in a file that the model cannot hold and that was skipped."""


class ProcessWarning(UserWarning):
    """Something a processing step could not do for part of the model
    (a position without triangles gets no normal), said once per kind."""


class Mode(enum.IntFlag):
    """What writing uses, combined with ``|``, or named as ``tarn convert
    --write`` names it (see ``Mode.parse``)."""

    NONE = 0
    FLAT = 1
    SMOOTH = 2
    TEXTURE = 4
    COLOR = 8
    MATERIAL = 16
    WIRE = 32

    @classmethod
    def parse(cls, text: str) -> "Mode":
        """The mode of a list of names such as ``"smooth,texture,material"``,
        with the names and rules of ``tarn convert --write``: none, flat,
        smooth, texture, material; flat and smooth not both. Raises
        ``ValueError`` for anything else."""
        mode = cls.NONE
        for word in text.split(","):
            if word not in _MODE_WORDS:
                raise ValueError(
                    f"unknown data '{word}': choose from none, flat, smooth, texture, material"
                )
            mode |= cls[word.upper()]
        if mode & cls.FLAT and mode & cls.SMOOTH:
            raise ValueError("choose flat or smooth normals, not both")
        return mode


_MODE_WORDS = ("none", "flat", "smooth", "texture", "material")


@dataclass
class TextureMap:
    """A texture map of a material, with the options its MTL line gave."""

    file: str
    offset: Tuple[float, float, float] = (0.0, 0.0, 0.0)
    scale: Tuple[float, float, float] = (1.0, 1.0, 1.0)
    turbulence: Tuple[float, float, float] = (0.0, 0.0, 0.0)
    bump_multiplier: float = 1.0
    boost: float = 0.0
    base: float = 0.0
    gain: float = 1.0
    resolution: float = 0.0
    clamp: bool = False
    blend_u: bool = True
    blend_v: bool = True
    color_correction: bool = False
    channel: Optional[str] = None
    type: Optional[str] = None
    set_options: int = 0


# The texture maps in the library's order, which indexes them.
_MAPS = tuple(_tarn.texture_map_names())


@dataclass
class Material:
    """A material of the model's table: a copy; changing it changes nothing
    in the model. Colours are (red, green, blue, alpha); ``set_fields`` has
    one bit for each MTL line that gave a value."""

    name: str
    diffuse: Tuple[float, float, float, float] = (0.8, 0.8, 0.8, 1.0)
    ambient: Tuple[float, float, float, float] = (0.2, 0.2, 0.2, 1.0)
    specular: Tuple[float, float, float, float] = (0.0, 0.0, 0.0, 1.0)
    emissive: Tuple[float, float, float, float] = (0.0, 0.0, 0.0, 1.0)
    shininess: float = 65.0
    transmission: Tuple[float, float, float] = (1.0, 1.0, 1.0)
    refraction: float = 1.0
    opacity: float = 1.0
    illum: int = 2
    roughness: float = 0.0
    metallic: float = 0.0
    sheen: float = 0.0
    clearcoat: float = 0.0
    clearcoat_roughness: float = 0.0
    anisotropy: float = 0.0
    anisotropy_rotation: float = 0.0
    set_fields: int = 0
    library: Optional[str] = None
    ambient_map: Optional[TextureMap] = None
    diffuse_map: Optional[TextureMap] = None
    specular_map: Optional[TextureMap] = None
    shininess_map: Optional[TextureMap] = None
    opacity_map: Optional[TextureMap] = None
    bump_map: Optional[TextureMap] = None
    displacement_map: Optional[TextureMap] = None
    decal_map: Optional[TextureMap] = None
    reflection_map: Optional[TextureMap] = None
    emissive_map: Optional[TextureMap] = None
    roughness_map: Optional[TextureMap] = None
    metallic_map: Optional[TextureMap] = None
    sheen_map: Optional[TextureMap] = None
    normal_map: Optional[TextureMap] = None


@dataclass
class Group:
    """A named group: its triangles (0-based indices into ``Model.triangles``)
    and its material (an index into ``Model.materials``)."""

    name: str
    triangles: np.ndarray = field(repr=False)
    material: int = 0


def _map_index(name: str) -> int:
    if name not in _MAPS:
        raise ValueError(f"unknown texture map '{name}': choose from {', '.join(_MAPS)}")
    return _MAPS.index(name)


def _material(fields: dict) -> Material:
    for name in _MAPS:
        if fields[name] is not None:
            fields[name] = TextureMap(**fields[name])
    return Material(**fields)


# The places a message names: "path:line: ..." and the strict reader's
# '... "path", line N: ...'; and the file of the readers' failures to open.
_LOCATION = re.compile(r"^(.*?):(\d+): ")
_STRICT_LOCATION = re.compile(r'^tarnReadOBJ\(\) failed: "(.*)", line (\d+): ')
_UNOPENED = re.compile(
    r'^(?:tarnReadOBJ\(\) failed: can\'t open data file '
    r'|tarnReadMTL\(\) failed: can\'t open material file |can\'t open )"(.*)"'
)


def _path_bytes(path: PathLike) -> bytes:
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("path holds a NUL byte")
    return encoded


def _check_file(path, encoded: bytes) -> None:
    if not os.path.exists(encoded):
        raise FileNotFoundError(2, "No such file or directory", os.fsdecode(path))
    if os.path.isdir(encoded):
        raise IsADirectoryError(21, "Is a directory", os.fsdecode(path))


def _opened(path: PathLike, encoded: bytes) -> None:
    """Raises the OSError of a file that can't be opened for reading, as
    ``open()`` would, or ``IsADirectoryError``. Opens without blocking, so
    that a pipe is left for the library to refuse."""
    try:
        fd = os.open(encoded, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise OSError(error.errno, error.strerror, os.fsdecode(path)) from None
    try:
        is_directory = stat.S_ISDIR(os.fstat(fd).st_mode)
    finally:
        os.close(fd)
    if is_directory:
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), os.fsdecode(path))


def _read_error(path: PathLike, error: str, line: int, files: bool = True) -> Exception:
    """The exception of a failed read: the OSError of a file the library
    could not open (when it still can't be, and the read was of files),
    else a ReadError with the file and line the message names, or that the
    library gave beside it."""
    unopened = _UNOPENED.match(error) if files else None
    if unopened:
        try:
            _opened(unopened.group(1), os.fsencode(unopened.group(1)))
        except OSError as failure:
            return failure
    if line:
        return ReadError(f"{os.fsdecode(path)}:{line}: {error}", os.fsdecode(path), line)
    location = _LOCATION.match(error) or _STRICT_LOCATION.match(error)
    if location:
        return ReadError(error, location.group(1), int(location.group(2)))
    return ReadError(error, os.fsdecode(path), None)


def _warn(
    lines: List[str],
    on_warning: Optional[Callable[[str], object]],
    category: Type[Warning] = ReadWarning,
) -> None:
    for line in lines:
        if on_warning is not None:
            on_warning(line)
        else:
            warnings.warn(line, category, stacklevel=3)


#: What ``read`` takes the libraries of a model in memory from.
Libraries = Union[Callable[[str], Optional[bytes]], Mapping[str, bytes]]


def read(
    source: Union[PathLike, bytes, bytearray, memoryview, BinaryIO],
    *,
    strict: bool = False,
    threads: Optional[int] = None,
    on_warning: Optional[Callable[[str], object]] = None,
    libraries: Optional[Libraries] = None,
    name: Optional[str] = None,
) -> "Model":
    """Reads an OBJ model and the material libraries it names.

    ``source`` is a path (a ``str`` or an ``os.PathLike``), whose libraries
    are the files beside it; or the file's bytes (``bytes``, ``bytearray``,
    ``memoryview``), or a binary file object to read them from (an open
    file, a ``zipfile`` member, an fsspec file: anything whose ``read()``
    gives bytes), whose libraries come only from ``libraries``: a mapping
    from a library's name to its bytes, or a function that takes the name
    and returns the bytes or None for "not there". The name is the one the
    model's ``mtllib`` line gives, after the directory part of ``name``
    (``name="models/car.obj"`` and ``mtllib car.mtl`` ask for
    ``"models/car.mtl"``, the name of a zip member beside the model). A
    library that is not there is missing as a file would be. ``name``, by
    default the file object's ``name`` or ``"<bytes>"``, is the model's
    ``path`` and what messages name; the bytes are read as that file's.

    The default reads the files exporters write: every kind of line the
    model cannot hold is skipped with one warning, which goes to
    ``on_warning(message)`` when given, else to the ``warnings`` module as a
    ``ReadWarning``. ``strict=True`` reads the library's original dialect
    exactly. ``threads`` (None or a count from 1 to ``MAX_THREADS``) is
    how many threads the reading of a large file may use; None takes the
    ``TARN_THREADS`` environment variable, else every core.

    The result is a new model that owns its memory (a copy: the bytes are
    not kept). The reading runs without the GIL (``libraries`` is called
    with it). A file that can't be opened (the model, or in strict mode a
    library it names) raises the ``OSError`` of its errno, as ``open()``
    does: ``FileNotFoundError``, ``PermissionError``,
    ``IsADirectoryError``, ...; a library missing from memory in strict
    mode raises ``FileNotFoundError``. What is wrong inside a file raises
    ``ReadError`` (a ``ValueError``) naming the file and, where there is
    one, the line (also as ``path`` and ``line``); so do bytes that are no
    OBJ text (NUL bytes, or no line that reads as OBJ). What ``libraries``
    raises is raised."""
    if threads is not None and (
        isinstance(threads, bool)
        or not isinstance(threads, int)
        or not 1 <= threads <= MAX_THREADS
    ):
        raise ValueError(f"threads must be None or an int from 1 to {MAX_THREADS}")
    if on_warning is not None and not callable(on_warning):
        raise TypeError("on_warning must be callable")
    if isinstance(source, (str, os.PathLike)):
        if libraries is not None or name is not None:
            raise TypeError("libraries and name are for bytes or a file object, not a path")
        encoded = _path_bytes(source)
        try:
            _opened(source, encoded)
        except OSError as unopened:
            text = os.fsdecode(source)
            if "\n" not in text and len(text) <= 4096:
                raise
            # A model's text passed as a str: the message shows its start.
            raise OSError(
                unopened.errno,
                f"{unopened.strerror} (a str is a path; a model's text goes as bytes)",
                text[:60] + "...",
            ) from None
        model, error, lines, line = _tarn.read(encoded, bool(strict), _thread_count(threads))
        _warn(lines, on_warning)
        if model is None:
            raise _read_error(source, error, line)
        return Model._wrap(model)

    if isinstance(source, (bytes, bytearray, memoryview)):
        data = source
        default_name = "<bytes>"
    elif callable(getattr(source, "read", None)):
        data = source.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(
                f"the file object gave {type(data).__name__}, not bytes: open it in binary mode"
            )
        given = getattr(source, "name", None)
        default_name = os.fsdecode(given) if isinstance(given, (str, bytes)) else "<file>"
    else:
        raise TypeError(
            "source must be a path, bytes or a binary file object, not " + type(source).__name__
        )
    if name is None:
        name = default_name
    if not isinstance(name, str):
        raise TypeError("name must be a str")
    find = _library_function(libraries)
    view = memoryview(data)
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    model, error, lines, line = _tarn.read_bytes(
        view.cast("B"), os.fsencode(name), bool(strict), _thread_count(threads), find
    )
    _warn(lines, on_warning)
    if model is None:
        library = _UNOPENED.match(error)
        if library:
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), library.group(1))
        raise _read_error(name, error, line, files=False)
    return Model._wrap(model)


def _library_function(libraries: Optional[Libraries]):
    if libraries is None or callable(libraries):
        return libraries
    if isinstance(libraries, Mapping):
        return libraries.get
    raise TypeError("libraries must be a mapping or a function of a name")


def _floats(array, width: int, name: str) -> np.ndarray:
    array = np.asarray(array)
    if array.dtype.kind not in "fiu":
        raise TypeError(f"{name} must hold numbers, not {array.dtype}")
    if array.ndim != 2 or array.shape[1] != width:
        raise ValueError(f"{name} must have shape (n, {width}), not {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float32)


def _indices(array, count: int, name: str, optional: bool) -> np.ndarray:
    """0-based indices (-1 for none when optional) as 1-based uint32."""
    array = np.asarray(array)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{name} must hold integers, not {array.dtype}")
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"{name} must have shape (n, 3), not {array.shape}")
    if array.size:
        low, high = int(array.min()), int(array.max())
        if low < (-1 if optional else 0) or high >= count:
            bad = low if low < 0 else high
            raise ValueError(f"{name} names {bad}, outside 0 to {count - 1}")
    return np.ascontiguousarray(array.astype(np.int64) + 1, dtype=np.uint32)


class Model:
    """A model read from an OBJ file, or built with ``Model.from_arrays``.

    Arrays of floats are views of the model's memory (no copy): a change
    through numpy is what ``write`` writes. A method that rebuilds an array
    (``weld``, ``compute_vertex_normals``, ...) gives the model a new one;
    views taken before keep the old values. Index arrays are 0-based,
    read-only copies made on first use.

    ``copy.copy(model)`` and ``copy.deepcopy(model)`` both make a new model
    with copies of everything it holds, which nothing shares with the
    original; ``pickle`` stores the same and gives such a copy back (only
    to the same build of this package)."""

    __slots__ = ("_model", "_cache")
    _model: _tarn.Model
    _cache: Dict[str, np.ndarray]

    def __init__(self):
        raise TypeError("use tarn.read() or tarn.Model.from_arrays()")

    @classmethod
    def _wrap(cls, model) -> "Model":
        self = object.__new__(cls)
        self._model = model
        self._cache = {}
        return self

    @classmethod
    def from_arrays(
        cls,
        positions,
        triangles,
        normals=None,
        texcoords=None,
        colors=None,
        *,
        normal_indices=None,
        texcoord_indices=None,
    ) -> "Model":
        """Builds a model from arrays of any float and integer types.

        ``positions`` (N, 3), ``triangles`` (T, 3) 0-based indices into
        positions; ``normals`` (M, 3) and ``texcoords`` (K, 2) with their
        (T, 3) indices (-1: the corner has none), which default to
        ``triangles`` when there is one normal or pair per position;
        ``colors`` (N, 3). Raises ``ValueError`` for a bad shape or index."""
        positions = _floats(positions, 3, "positions")
        triangles = _indices(triangles, len(positions), "triangles", False)
        extra: Dict[str, Optional[np.ndarray]] = {}
        for name, values, width, indices in (
            ("normal", normals, 3, normal_indices),
            ("texcoord", texcoords, 2, texcoord_indices),
        ):
            plural = "texcoords" if name == "texcoord" else "normals"
            if values is None:
                if indices is not None:
                    raise ValueError(f"{name}_indices given without {plural}")
                extra[plural] = extra[name] = None
                continue
            values = _floats(values, width, plural)
            if indices is None:
                if len(values) != len(positions):
                    raise ValueError(
                        f"{plural} need {name}_indices unless there is one per position"
                    )
                indices = triangles
            else:
                indices = _indices(indices, len(values), f"{name}_indices", True)
                if len(indices) != len(triangles):
                    raise ValueError(f"{name}_indices must have one row per triangle")
            extra[plural], extra[name] = values, indices
        if colors is not None:
            colors = _floats(colors, 3, "colors")
            if len(colors) != len(positions):
                raise ValueError("colors must have one row per position")
        model = _tarn.from_arrays(
            positions,
            triangles,
            extra["normals"],
            extra["normal"],
            extra["texcoords"],
            extra["texcoord"],
            colors,
        )
        return cls._wrap(model)

    def __copy__(self) -> "Model":
        return _restore(self._model.save())

    def __deepcopy__(self, memo) -> "Model":
        return _restore(self._model.save())

    def __reduce__(self):
        return _restore, (self._model.save(),)

    # ---- arrays ----------------------------------------------------------

    @property
    def positions(self) -> np.ndarray:
        """(N, 3) float32 positions: a view of the model's memory."""
        # A model always has its positions array.
        return cast(np.ndarray, self._model.view(_tarn.POSITIONS))

    @property
    def normals(self) -> Optional[np.ndarray]:
        """(M, 3) float32 vertex normals (a view), or None."""
        return self._model.view(_tarn.NORMALS)

    @property
    def texcoords(self) -> Optional[np.ndarray]:
        """(K, 2) float32 texture coordinates (a view), or None."""
        return self._model.view(_tarn.TEXCOORDS)

    @property
    def colors(self) -> Optional[np.ndarray]:
        """(N, 3) float32 colours of the positions (a view), or None when the
        file gave none."""
        return self._model.view(_tarn.COLORS)

    @property
    def facet_normals(self) -> Optional[np.ndarray]:
        """(T, 3) float32 facet normals (a view) after
        ``compute_facet_normals``, else None."""
        return self._model.view(_tarn.FACETNORMS)

    def _copy(self, key, make):
        array = self._cache.get(key)
        if array is None:
            array = make()
            array.flags.writeable = False
            self._cache[key] = array
        return array

    @property
    def triangles(self) -> np.ndarray:
        """(T, 3) int32 0-based indices into ``positions``: a read-only copy,
        made once on first use (and again after a method changes them)."""
        return self._copy("triangles", lambda: self._model.corners(0))

    @property
    def normal_indices(self) -> np.ndarray:
        """(T, 3) int32 0-based indices into ``normals``, -1 where a corner
        has none: a read-only copy, made once on first use."""
        return self._copy("normal_indices", lambda: self._model.corners(1))

    @property
    def texcoord_indices(self) -> np.ndarray:
        """(T, 3) int32 0-based indices into ``texcoords``, -1 where a corner
        has none: a read-only copy, made once on first use."""
        return self._copy("texcoord_indices", lambda: self._model.corners(2))

    @property
    def lines(self) -> np.ndarray:
        """(L, 4) int32 polylines (``l`` lines of a file read in the real-file
        dialect): each row first, count, material, group, its corners rows
        first to first + count - 1 of ``element_positions``, its material an
        index into ``materials`` and its group into ``groups``. A read-only
        copy; (0, 4) when there are none."""
        return self._copy("lines", lambda: self._model.elements(0))

    @property
    def points(self) -> np.ndarray:
        """(P, 4) int32 ``p`` lines, as ``lines`` has its rows."""
        return self._copy("points", lambda: self._model.elements(1))

    @property
    def element_positions(self) -> np.ndarray:
        """(C,) int32 0-based indices into ``positions`` of the corners of
        ``lines`` and ``points`` (a read-only copy)."""
        return self._copy("element_positions", lambda: self._model.elements(2))

    @property
    def element_texcoords(self) -> np.ndarray:
        """(C,) int32 0-based indices into ``texcoords`` of those corners,
        -1 where a corner has none (a read-only copy)."""
        return self._copy("element_texcoords", lambda: self._model.elements(3))

    @property
    def triangle_materials(self) -> np.ndarray:
        """(T,) int32: each triangle's index into ``materials`` (a copy)."""
        return self._copy("triangle_materials", self._model.materials_per_triangle)

    @property
    def smoothing_groups(self) -> np.ndarray:
        """(T,) int32: each triangle's smoothing group, 0 for none (a copy)."""
        return self._copy("smoothing_groups", self._model.smoothing)

    @property
    def groups(self) -> List[Group]:
        """The groups in the order the file started them ("default" first)."""
        return [Group(*entry) for entry in self._model.groups()]

    @property
    def materials(self) -> List[Material]:
        """The material table (copies); empty when no library was read."""
        return [_material(fields) for fields in self._model.materials()]

    @property
    def path(self) -> str:
        """The path the model was read from ("" when built from arrays)."""
        return self._model.names()["path"]

    @property
    def library(self) -> Optional[str]:
        """The material library that ``write`` names and, under
        ``Mode.MATERIAL``, writes beside the OBJ file (a name relative to
        it), or None. Setting it names a new one."""
        return self._model.names()["mtllib"]

    @library.setter
    def library(self, name: PathLike) -> None:
        self._model.set_library(_path_bytes(name))

    @property
    def mtllibs(self) -> List[str]:
        """The material libraries the file names, in file order."""
        return self._model.names()["mtllibs"]

    def texture_map_path(self, material: int, name: str) -> Optional[str]:
        """The file to open for a texture map of ``materials[material]``
        (``name`` such as ``"diffuse_map"``), found as the library finds it:
        relative to the material's library, or beside it under its bare name
        when only that stands; None when the material has no such map."""
        return self._model.texture_map_path(material, _map_index(name))

    def set_texture_map_file(self, material: int, name: str, file: PathLike) -> None:
        """Names another file for an existing texture map, as written in the
        library (relative to it, or absolute)."""
        self._model.set_texture_map_file(material, _map_index(name), _path_bytes(file))

    def __len__(self) -> int:
        return self._model.counts()["triangles"]

    def __repr__(self) -> str:
        counts = self._model.counts()
        return (
            f"<tarn.Model {self.path!r}: {counts['positions']} positions, "
            f"{counts['triangles']} triangles, {counts['groups']} groups, "
            f"{counts['materials']} materials>"
        )

    # ---- processing ------------------------------------------------------

    def _changed(self) -> None:
        self._cache.clear()

    def extents(self) -> Tuple[float, float, float]:
        """The size of the bounding box along x, y and z (zeros when empty)."""
        return self._model.extents()

    def bounds(self) -> Tuple[np.ndarray, np.ndarray]:
        """The bounding box as (lowest, highest) corners, float32 (3,)
        arrays; zeros for a model without positions."""
        positions = self.positions
        if len(positions) == 0:
            return np.zeros(3, np.float32), np.zeros(3, np.float32)
        return positions.min(axis=0), positions.max(axis=0)

    def unitize(self) -> float:
        """Centres the bounding box on the origin and scales the model so
        that its largest axis runs from -1 to 1; returns the factor."""
        return self._model.unitize()

    def scale(self, factor: float) -> None:
        """Multiplies every coordinate of every position by factor."""
        self._model.scale(float(factor))

    def translate(self, offset) -> None:
        """Adds the offset (x, y, z) to every position."""
        x, y, z = (float(value) for value in offset)
        self._model.translate(x, y, z)

    def reverse_winding(self) -> None:
        """Reverses every triangle's winding and negates the normals."""
        self._model.reverse_winding()
        self._changed()

    def compute_facet_normals(self) -> None:
        """One unit normal per triangle into ``facet_normals`` (without the GIL)."""
        self._model.compute_facet_normals()
        self._changed()

    def compute_vertex_normals(
        self, angle: float = 90.0, *, on_warning: Optional[Callable[[str], object]] = None
    ) -> None:
        """Smooth normals: at each position, the facet normals within angle
        degrees of each other are averaged. Computes the facet normals first
        when the model has none. Runs without the GIL.

        Positions that no triangle uses get no normal, with one warning that
        counts them ("tarnVertexNormals(): 1835 vertices w/o a triangle"),
        which goes to ``on_warning(message)`` when given, else to the
        ``warnings`` module as a ``ProcessWarning``. Raises ``MemoryError``
        when memory runs out, the model then unchanged."""
        if on_warning is not None and not callable(on_warning):
            raise TypeError("on_warning must be callable")
        try:
            lines = self._model.compute_vertex_normals(float(angle))
        finally:
            self._changed()
        _warn(lines, on_warning, ProcessWarning)

    def linear_texcoords(self) -> None:
        """One texture coordinate pair per position, projected on the x-z plane."""
        self._model.linear_texcoords()
        self._changed()

    def spheremap_texcoords(self) -> None:
        """Sphere-map texture coordinates from the vertex normals; raises
        ``ValueError`` when the model has no normals."""
        self._model.spheremap_texcoords()
        self._changed()

    def weld(self, epsilon: float) -> int:
        """Merges positions closer than epsilon in every coordinate and
        renumbers the triangles; returns the number of positions kept.
        Each kept position keeps its colour. Runs without the GIL."""
        epsilon = float(epsilon)
        if not epsilon >= 0.0:
            raise ValueError("epsilon must be a number of at least 0")
        kept = self._model.weld(epsilon)
        self._changed()
        return kept

    @property
    def held_mode(self) -> Mode:
        """The mode that ``write`` uses by default: every kind of data the
        model holds, by ``tarn convert``'s rule (the facet normals when
        ``compute_facet_normals`` came after the vertex normals, or when
        they are the only normals)."""
        return Mode(self._model.default_mode())

    def write(
        self,
        path: PathLike,
        mode: Union[Mode, int, str, None] = None,
        *,
        shortest_floats: bool = False,
        exact: bool = False,
        embed: bool = False,
        file_order: bool = False,
        on_warning: Optional[Callable[[str], object]] = None,
    ) -> None:
        """Writes the model as an OBJ file (and, under ``Mode.MATERIAL``, its
        library beside it, named by ``library``), replacing older files
        safely. Written beside the file it was read from, the model thus
        replaces that file's library too: set ``library`` to name another.

        A path ending in ``.glb`` or ``.gltf`` (in any case) is written as
        glTF 2.0 instead, as ``tarn convert`` writes it: a ``.glb`` holds its
        images; a ``.gltf`` has its buffer and images beside it, or inside
        with ``embed``; ``file_order`` keeps the vertices in the file's
        order rather than reordering them for drawing. ``shortest_floats``
        and ``exact`` are for OBJ files only.

        ``mode`` None (the default) writes what the model holds, as ``tarn
        convert`` does without ``--write``: its normals (the facet normals
        when ``compute_facet_normals`` came after the vertex normals),
        texture coordinates and materials. Else ``Mode`` flags, or their
        names as ``--write`` takes them (``"smooth,material"``, see
        ``Mode.parse``); a bit the model can't serve is then dropped with a
        warning. ``shortest_floats`` writes every number as the shortest
        text that reads back the same; ``exact`` keeps the triangles' order.
        The model is not changed. Raises ``ValueError`` for a bad mode and
        ``WriteError`` (an ``OSError``) when a file can't be written; runs
        without the GIL."""
        if isinstance(mode, str):
            mode = int(Mode.parse(mode))
        elif mode is not None:
            if isinstance(mode, bool) or not isinstance(mode, int):
                raise TypeError("mode must be None, tarn.Mode flags or their names")
            mode = int(mode)
            if mode < 0 or mode > 0xFFFFFFFF:
                raise ValueError("mode must be a combination of tarn.Mode flags")
        encoded = _path_bytes(path)
        if encoded.lower().endswith((b".glb", b".gltf")):
            if shortest_floats or exact:
                raise ValueError("shortest_floats and exact are for OBJ files, not glTF")
            ok, error, lines = self._model.write_gltf(encoded, mode, bool(embed), bool(file_order))
        else:
            if embed or file_order:
                raise ValueError("embed and file_order are for glTF files, not OBJ")
            ok, error, lines = self._model.write(encoded, mode, bool(shortest_floats), bool(exact))
        _warn(lines, on_warning)
        if not ok:
            raise WriteError(error)


def _restore(state: bytes) -> Model:
    """The model that ``Model.__reduce__`` stored."""
    return Model._wrap(_tarn.restore(state))


def read_ppm(path) -> np.ndarray:
    """Reads a raw (P6) PPM image as a new (H, W, 3) array, top row first,
    that owns its memory: uint8 scaled to 0..255 when the file's maximum
    value is at most 255, else uint16 scaled to 0..65535. The reading runs
    without the GIL and prints nothing. Raises ``FileNotFoundError`` for a
    missing file, ``IsADirectoryError`` for a directory and ``ReadError``
    (a ``ValueError``) for one that is no readable raw PPM image, with the
    path and the reason ("x.ppm: PPM pixel data ends early")."""
    encoded = _path_bytes(path)
    _check_file(path, encoded)
    image, error = _tarn.read_ppm(encoded)
    if image is None:
        raise ReadError(error, os.fsdecode(path), None)
    return image
