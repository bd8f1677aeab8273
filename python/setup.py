"""Builds the tarn package: the library's sources, listed once in
tarn/sources.txt for CMake and for this build, and the binding."""

import os
import re

import pybind11
from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
library = os.path.join(os.path.dirname(here), "tarn")
with open(os.path.join(library, "sources.txt"), encoding="utf-8") as listing:
    sources = [os.path.join(library, line.strip()) for line in listing if line.strip()]
# The project's version, as CMake's project() line gives it to the library.
with open(os.path.join(os.path.dirname(here), "CMakeLists.txt"), encoding="utf-8") as cmake:
    version = re.search(r"project\(tarn VERSION ([0-9.]+)", cmake.read()).group(1)

extension = Extension(
    "tarn._tarn",
    sources=[os.path.join(here, "src", "binding.cpp")] + sources,
    # The glTF writer's stb headers stand in a folder of their own.
    include_dirs=[
        os.path.join(library, "include"),
        os.path.join(library, "src"),  # the helpers it shares with the library
        pybind11.get_include(),
        "/usr/include/stb",
    ],
    language="c++",
    # The library's preconditions stay checked, as in the CMake build.
    extra_compile_args=["-std=c++17", "-O2", "-DNDEBUG", "-fvisibility=hidden"],
    define_macros=[("TARN_VERSION_TEXT", '"' + version + '"')],
    libraries=["stb", "m"],
)

setup(
    name="tarn",
    version=version,
    description="Wavefront OBJ/MTL models as numpy arrays",
    packages=["tarn"],
    package_data={"tarn": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
