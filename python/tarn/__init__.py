"""Wavefront OBJ/MTL models as numpy arrays.

    import tarn
    model = tarn.read("car.obj")
    print(model.positions.shape, model.triangles.shape, model.bounds())
    model.compute_vertex_normals(90.0)
    model.write("smooth.obj", mode=tarn.Mode.SMOOTH | tarn.Mode.MATERIAL)

Positions, normals, texture coordinates, facet normals and colours are numpy
views of the model's own memory; indices are 0-based copies. Nothing here can
end the interpreter: bad files and bad arguments raise exceptions.
"""

from __future__ import annotations

import enum
import os
import re
import warnings
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Tuple

import numpy as np

from . import _tarn

__all__ = [
    "MAX_THREADS",
    "Group",
    "Material",
    "Mode",
    "Model",
    "ReadError",
    "ReadWarning",
    "TextureMap",
    "WriteError",
    "read",
    "read_ppm",
]

# The most threads a read may be given.
MAX_THREADS: int = _tarn.MAX_THREADS


class ReadError(ValueError):
    """A file that exists but cannot be read as a model or an image.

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


class Mode(enum.IntFlag):
    """What writing uses, combined with ``|``."""

    NONE = 0
    FLAT = 1
    SMOOTH = 2
    TEXTURE = 4
    COLOR = 8
    MATERIAL = 16
    WIRE = 32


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


_MAPS = (
    "ambient_map",
    "diffuse_map",
    "specular_map",
    "shininess_map",
    "opacity_map",
    "bump_map",
    "displacement_map",
    "decal_map",
    "reflection_map",
    "emissive_map",
    "roughness_map",
    "metallic_map",
    "sheen_map",
    "normal_map",
)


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
    shininess: float = 0.0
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


def _material(fields: dict) -> Material:
    for name in _MAPS:
        if fields[name] is not None:
            fields[name] = TextureMap(**fields[name])
    return Material(**fields)


_LOCATION = re.compile(r"^(.*?):(\d+): ")


def _path_bytes(path) -> bytes:
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("path holds a NUL byte")
    return encoded


def _check_file(path, encoded: bytes) -> None:
    if not os.path.exists(encoded):
        raise FileNotFoundError(2, "No such file or directory", os.fsdecode(path))
    if os.path.isdir(encoded):
        raise IsADirectoryError(21, "Is a directory", os.fsdecode(path))


def _warn(lines: List[str], on_warning: Optional[Callable[[str], object]]) -> None:
    for line in lines:
        if on_warning is not None:
            on_warning(line)
        else:
            warnings.warn(line, ReadWarning, stacklevel=3)


def read(
    path,
    *,
    strict: bool = False,
    threads: Optional[int] = None,
    on_warning: Optional[Callable[[str], object]] = None,
) -> "Model":
    """Reads an OBJ file and the material libraries it names.

    The default reads the files exporters write: every kind of line the
    model cannot hold is skipped with one warning, which goes to
    ``on_warning(message)`` when given, else to the ``warnings`` module as a
    ``ReadWarning``. ``strict=True`` reads the library's original dialect
    exactly. ``threads`` (None or a count from 1 to ``MAX_THREADS``) is
    how many threads the reading of a large file may use; None takes the
    ``TARN_THREADS`` environment variable, else every core.

    The reading runs without the GIL. Raises ``FileNotFoundError`` for a
    missing file and ``ReadError`` (a ``ValueError``) naming the file and
    line for a file that cannot be read."""
    if threads is not None and (
        isinstance(threads, bool)
        or not isinstance(threads, int)
        or not 1 <= threads <= MAX_THREADS
    ):
        raise ValueError(f"threads must be None or an int from 1 to {MAX_THREADS}")
    if on_warning is not None and not callable(on_warning):
        raise TypeError("on_warning must be callable")
    encoded = _path_bytes(path)
    _check_file(path, encoded)
    model, error, lines = _tarn.read(encoded, bool(strict), threads or 0)
    _warn(lines, on_warning)
    if model is None:
        location = _LOCATION.match(error)
        if location:
            raise ReadError(error, location.group(1), int(location.group(2)))
        raise ReadError(error, os.fsdecode(path), None)
    return Model._wrap(model)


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
    read-only copies made on first use."""

    __slots__ = ("_model", "_cache")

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
        extra = {}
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

    # ---- arrays ----------------------------------------------------------

    @property
    def positions(self) -> np.ndarray:
        """(N, 3) float32 positions: a view of the model's memory."""
        return self._model.view(_tarn.POSITIONS)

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
    def library(self, name) -> None:
        self._model.set_library(_path_bytes(name))

    @property
    def mtllibs(self) -> List[str]:
        """The material libraries the file names, in file order."""
        return self._model.names()["mtllibs"]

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

    def compute_vertex_normals(self, angle: float = 90.0) -> None:
        """Smooth normals: at each position, the facet normals within angle
        degrees of each other are averaged. Computes the facet normals first
        when the model has none. Runs without the GIL."""
        self._model.compute_vertex_normals(float(angle))
        self._changed()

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

    def write(
        self,
        path,
        mode: Mode = Mode.NONE,
        *,
        shortest_floats: bool = False,
        exact: bool = False,
        on_warning: Optional[Callable[[str], object]] = None,
    ) -> None:
        """Writes the model as an OBJ file (and, under ``Mode.MATERIAL``, its
        library beside it), replacing older files safely. ``shortest_floats``
        writes every number as the shortest text that reads back the same;
        ``exact`` keeps the triangles' order. A mode bit the model can't
        serve is dropped with a warning. Raises ``WriteError`` (an
        ``OSError``) when a file can't be written; runs without the GIL."""
        mode = int(mode)
        if mode < 0 or mode > 0xFFFFFFFF:
            raise ValueError("mode must be a combination of tarn.Mode flags")
        encoded = _path_bytes(path)
        ok, error, lines = self._model.write(encoded, mode, bool(shortest_floats), bool(exact))
        _warn(lines, on_warning)
        if not ok:
            raise WriteError(error)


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
