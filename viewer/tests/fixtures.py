#!/usr/bin/env python3
"""fixtures.py: models and images for the viewer's tests and pictures.

    fixtures.py DIRECTORY   writes every fixture into DIRECTORY
"""
import math
import os
import sys

# Diffuse colours of the two-material sphere: upper and lower half.
SKY = (0.2, 0.5, 0.9)
CLAY = (0.9, 0.4, 0.1)


def sphere(slices=24, stacks=16):
    """A UV sphere of radius 1, wound counter-clockwise seen from outside.

    Returns the positions and the faces (1-based corner lists) of the upper
    and of the lower half."""
    positions = [(0.0, 1.0, 0.0)]
    for i in range(1, stacks):
        polar = math.pi * i / stacks
        for j in range(slices):
            azimuth = 2 * math.pi * j / slices
            positions.append((math.sin(polar) * math.sin(azimuth), math.cos(polar),
                              math.sin(polar) * math.cos(azimuth)))
    positions.append((0.0, -1.0, 0.0))
    bottom = len(positions)

    def ring(i, j):
        return 2 + (i - 1) * slices + j % slices

    upper, lower = [], []
    for j in range(slices):
        upper.append((1, ring(1, j), ring(1, j + 1)))
        lower.append((bottom, ring(stacks - 1, j + 1), ring(stacks - 1, j)))
    for i in range(1, stacks - 1):
        half = upper if i < stacks // 2 else lower
        for j in range(slices):
            half.append((ring(i, j), ring(i + 1, j), ring(i + 1, j + 1), ring(i, j + 1)))
    return positions, upper, lower


def torus(rings=32, sides=16, major=1.0, minor=0.4):
    """A torus around the y axis; returns the positions and the faces of four
    bands around the ring."""
    positions = []
    for i in range(rings):
        u = 2 * math.pi * i / rings
        for j in range(sides):
            v = 2 * math.pi * j / sides
            r = major + minor * math.cos(v)
            positions.append((r * math.cos(u), minor * math.sin(v), -r * math.sin(u)))

    def corner(i, j):
        return 1 + (i % rings) * sides + j % sides

    bands = [[] for _ in range(4)]
    for i in range(rings):
        for j in range(sides):
            bands[i * 4 // rings].append(
                (corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1)))
    return positions, bands


def write_obj(path, positions, groups, mtllib=None):
    """groups: (group name, material name or None, faces)."""
    with open(path, "w") as out:
        if mtllib:
            out.write("mtllib %s\n" % mtllib)
        for x, y, z in positions:
            out.write("v %.6f %.6f %.6f\n" % (x, y, z))
        for name, material, faces in groups:
            out.write("g %s\n" % name)
            if material:
                out.write("usemtl %s\n" % material)
            for face in faces:
                out.write("f %s\n" % " ".join(str(k) for k in face))


def write_mtl(path, materials):
    with open(path, "w") as out:
        for name, diffuse in materials:
            out.write("newmtl %s\nKa 0 0 0\nKd %g %g %g\nKs 0 0 0\nNs 0\n\n" % ((name,) + diffuse))


def write_ppm(path, width, height, pixel):
    with open(path, "wb") as out:
        out.write(b"P6\n# made by fixtures.py\n%d %d\n255\n" % (width, height))
        out.write(bytes(c for y in range(height) for x in range(width) for c in pixel(x, y)))


def write_all(directory):
    positions, upper, lower = sphere()
    write_obj(os.path.join(directory, "sphere.obj"), positions,
              [("sphere", None, upper + lower)])
    write_obj(os.path.join(directory, "duo.obj"), positions,
              [("upper", "sky", upper), ("lower", "clay", lower)], mtllib="duo.mtl")
    write_mtl(os.path.join(directory, "duo.mtl"), [("sky", SKY), ("clay", CLAY)])

    positions, bands = torus()
    write_obj(os.path.join(directory, "torus.obj"), positions,
              [("band%d" % i, ("sky", "clay")[i % 2], faces) for i, faces in enumerate(bands)],
              mtllib="duo.mtl")

    # Left half red, right half blue.
    write_ppm(os.path.join(directory, "halves.ppm"), 8, 8,
              lambda x, y: (255, 0, 0) if x < 4 else (0, 0, 255))
    with open(os.path.join(directory, "text.ppm"), "w") as out:
        out.write("P3\n1 1\n255\n255 0 0\n")
    with open(os.path.join(directory, "empty.obj"), "w") as out:
        out.write("# nothing\n")
    with open(os.path.join(directory, "badindex.obj"), "w") as out:
        out.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    write_all(sys.argv[1])
