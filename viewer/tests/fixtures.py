#!/usr/bin/python3
"""fixtures.py: models and images for the viewer's tests and pictures.

    fixtures.py DIRECTORY   writes every fixture into DIRECTORY
"""
import math
import os
import struct
import sys
import zlib

# Diffuse colours of the two-material sphere: upper and lower half.
SKY = (0.2, 0.5, 0.9)
CLAY = (0.9, 0.4, 0.1)

# The quadrants of the texture of quad.obj as the image shows them.
TOP_LEFT, TOP_RIGHT = (255, 0, 0), (0, 255, 0)
BOTTOM_LEFT, BOTTOM_RIGHT = (0, 0, 255), (255, 255, 0)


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


def write_png(path, width, height, pixel):
    """An 8-bit RGB PNG; pixel(x, y) counts y from the top row."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y))
                    for y in range(height))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows)))
        out.write(chunk(b"IEND", b""))


def quadrants(x, y, side=8):
    if y < side // 2:
        return TOP_LEFT if x < side // 2 else TOP_RIGHT
    return BOTTOM_LEFT if x < side // 2 else BOTTOM_RIGHT


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


# Two unit squares side by side facing the camera, with texture coordinates
# that run up the picture as OBJ's v does.
PANELS = """v -2 -1 0
v 0 -1 0
v 0 1 0
v -2 1 0
v 2 -1 0
v 2 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 1
"""


def textured_torus(rings=32, sides=16, major=1.0, minor=0.4):
    """The torus with texture coordinates: u four times around the ring, v
    once around the tube. Returns the OBJ text without its mtllib line."""
    positions, _ = torus(rings, sides, major, minor)
    lines = ["v %.6f %.6f %.6f" % p for p in positions]
    lines += ["vt %g %g" % (4.0 * i / rings, 1.0 * j / sides)
              for i in range(rings + 1) for j in range(sides + 1)]
    lines.append("usemtl tiles")

    def corner(i, j):
        return "%d/%d" % (1 + (i % rings) * sides + j % sides, 1 + i * (sides + 1) + j)

    for i in range(rings):
        for j in range(sides):
            lines.append("f " + " ".join(corner(a, b) for a, b in
                                        ((i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1))))
    return "\n".join(lines) + "\n"


def tiles(x, y, side=64):
    """Warm tiles with dark joints and a light stripe across each."""
    if x % 16 == 0 or y % 16 == 0:
        return (60, 40, 30)
    if (x // 16 + y // 16) % 2:
        return (200, 90, 40) if 6 <= y % 16 <= 9 else (230, 170, 60)
    return (250, 230, 180) if 6 <= x % 16 <= 9 else (60, 130, 170)


def write_real_files(directory):
    """Models in the forms that real files take: texture maps, transparency,
    materials per face and colours per position."""
    # The library sits in a subfolder; its image is found beside it.
    write_text(os.path.join(directory, "quad.obj"),
               "mtllib maps/quad.mtl\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
               "usemtl quadrants\nf 1/1/1 2/2/1 3/3/1 4/4/1\n")
    write_text(os.path.join(directory, "maps", "quad.mtl"),
               "newmtl quadrants\nKa 0 0 0\nKd 1 1 1\nKs 0 0 0\nmap_Kd quadrants.png\n")
    write_png(os.path.join(directory, "maps", "quadrants.png"), 8, 8, quadrants)

    write_text(os.path.join(directory, "lost.obj"),
               "mtllib lost.mtl\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
               "usemtl lost\nf 1/1/1 2/2/1 3/3/1\nusemtl again\nf 1/1/1 3/3/1 4/4/1\n")
    # Two materials share the missing image.
    write_text(os.path.join(directory, "lost.mtl"),
               "".join("newmtl %s\nKa 0 0 0\nKd %g %g %g\nmap_Kd nowhere.png\n" % ((name,) + CLAY)
                       for name in ("lost", "again")))

    write_text(os.path.join(directory, "ring.obj"), "mtllib ring.mtl\n" + textured_torus())
    write_text(os.path.join(directory, "ring.mtl"),
               "newmtl tiles\nKa 0.2 0.2 0.2\nKd 1 1 1\nKs 0.3 0.3 0.3\nNs 40\n"
               "map_Kd textures\\tiles.png\n")
    write_png(os.path.join(directory, "textures", "tiles.png"), 64, 64, tiles)

    # One group whose faces change material: sky on the left, clay on the right.
    write_text(os.path.join(directory, "panels.obj"),
               "mtllib duo.mtl\n" + PANELS +
               "g panels\nusemtl sky\nf 1 2 3 4\nusemtl clay\nf 2 5 6 3\n")

    # A half-transparent clay pane in front of a sky wall, the pane first in
    # the file: the wall must not cover it.
    write_text(os.path.join(directory, "pane.obj"),
               "mtllib pane.mtl\nv -1 -1 0.5\nv 1 -1 0.5\nv 1 1 0.5\nv -1 1 0.5\n"
               "v -2 -2 -0.5\nv 2 -2 -0.5\nv 2 2 -0.5\nv -2 2 -0.5\nvn 0 0 1\n"
               "usemtl glass\nf 1//1 2//1 3//1 4//1\nusemtl wall\nf 5//1 6//1 7//1 8//1\n")
    write_text(os.path.join(directory, "pane.mtl"),
               "newmtl glass\nKa 0 0 0\nKd %g %g %g\nKs 0 0 0\nd 0.5\n\n"
               "newmtl wall\nKa 0 0 0\nKd %g %g %g\nKs 0 0 0\n" % (CLAY + SKY))

    # Lines a model can't hold, each kind more than once: the reader skips them.
    write_text(os.path.join(directory, "curves.obj"),
               "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nvp 0.5 0.5\nvp 0.2 0.2\nvp 0.1 0.1\n"
               "bevel on\nbevel off\nf 1 2 3\n")

    # A clay polyline across a sky quad, in front of it, and a point.
    write_text(os.path.join(directory, "wire.obj"),
               "mtllib wire.mtl\nv -1 -1 -0.5\nv 1 -1 -0.5\nv 1 1 -0.5\nv -1 1 -0.5\n"
               "v -0.8 0.05 0.5\nv 0 0.05 0.5\nv 0.8 0.05 0.5\nvn 0 0 1\n"
               "usemtl sky\nf 1//1 2//1 3//1 4//1\nusemtl clay\nl 5 6 7\np 6\n")
    write_mtl(os.path.join(directory, "wire.mtl"), [("sky", SKY), ("clay", CLAY)])

    # Colours per position and no materials: clay on the left, sky on the right.
    corners = [(-2, -1), (0, -1), (0, 1), (-2, 1), (0, -1), (2, -1), (2, 1), (0, 1)]
    text = "".join("v %g %g 0 %g %g %g\n" % ((x, y) + (CLAY if i < 4 else SKY))
                   for i, (x, y) in enumerate(corners))
    write_text(os.path.join(directory, "painted.obj"),
               text + "vn 0 0 1\nf 1//1 2//1 3//1 4//1\nf 5//1 6//1 7//1 8//1\n")


# Two squares side by side facing the camera; the right one's normals point
# sideways, the left one's at the camera or, in halfnormals.obj, nowhere.
SIDEWAYS = ("v -2 -1 0\nv 0 -1 0\nv 0 1 0\nv -2 1 0\nv 2 -1 0\nv 2 1 0\n"
            "vn 0 0 1\nvn 1 0 0\nf 2//2 5//2 6//2 3//2\n")


def write_normals(directory):
    # A position that no face uses: the normals' warning names it.
    write_text(os.path.join(directory, "stray.obj"),
               "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv 0 0 1\nf 1 2 3\n")
    write_text(os.path.join(directory, "leaning.obj"), SIDEWAYS + "f 1//1 2//1 3//1 4//1\n")
    write_text(os.path.join(directory, "halfnormals.obj"), SIDEWAYS + "f 1 2 3 4\n")


def textured_square(mtllib, material, z=0, normal="0 0 1"):
    """A square from -1 to 1 facing the camera, its texture coordinates from 0 to 1."""
    return ("mtllib %s\nv -1 -1 %g\nv 1 -1 %g\nv 1 1 %g\nv -1 1 %g\n"
            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn %s\n"
            "usemtl %s\nf 1/1/1 2/2/1 3/3/1 4/4/1\n" % (mtllib, z, z, z, z, normal, material))


def write_maps(directory):
    """Materials with the maps and the light that OpenGL 1.1 can show."""
    maps = os.path.join(directory, "maps")
    write_png(os.path.join(maps, "halves.png"), 8, 8,
              lambda x, y: (0, 0, 0) if x < 4 else (255, 255, 255))
    write_text(os.path.join(maps, "options.mtl"),
               "newmtl tiled\nKa 0 0 0\nKd 1 1 1\nmap_Kd -s 2 2 quadrants.png\n"
               "newmtl shifted\nKa 0 0 0\nKd 1 1 1\nmap_Kd -o 0.5 0 0 quadrants.png\n")
    for name in ("tiled", "shifted"):
        write_text(os.path.join(directory, name + ".obj"),
                   textured_square("maps/options.mtl", name))

    # A pane in front of a sky wall whose left half map_d makes see-through.
    write_text(os.path.join(maps, "cutout.mtl"),
               "newmtl stencil\nKa 0 0 0\nKd %g %g %g\nmap_d halves.png\n"
               "newmtl stencilled\nKa 0 0 0\nKd 1 1 1\nmap_Kd quadrants.png\nmap_d halves.png\n"
               "newmtl wall\nKa 0 0 0\nKd %g %g %g\n" % (CLAY + SKY))
    wall = "v -2 -2 -0.5\nv 2 -2 -0.5\nv 2 2 -0.5\nv -2 2 -0.5\nusemtl wall\nf 5//1 6//1 7//1 8//1\n"
    for name in ("stencil", "stencilled"):
        write_text(os.path.join(directory, name + ".obj"),
                   textured_square("maps/cutout.mtl", name, z=0.5) + wall)

    # A grey shiny sphere, and a black square whose highlight map_Ks colours.
    positions, upper, lower = sphere()
    write_obj(os.path.join(directory, "shiny.obj"), positions,
              [("sphere", "shiny", upper + lower)], mtllib="shiny.mtl")
    write_text(os.path.join(directory, "shiny.mtl"),
               "newmtl shiny\nKa 0 0 0\nKd 0.5 0.5 0.5\nKs 1 1 1\nNs 400\n")
    write_ppm(os.path.join(directory, "dark.ppm"), 4, 4, lambda x, y: (200, 0, 0))
    write_text(os.path.join(maps, "gleam.mtl"),
               "newmtl gleam\nKa 0 0 0\nKd 0 0 0\nKs 1 1 1\nNs 100\nmap_Ks quadrants.png\n")
    write_text(os.path.join(directory, "gleam.obj"), textured_square("maps/gleam.mtl", "gleam"))

    # Two translucent materials, the first with a highlight over its texture.
    write_text(os.path.join(maps, "glassy.mtl"),
               "newmtl glass\nKa 0 0 0\nKd 1 1 1\nKs 0.5 0.5 0.5\nd 0.5\nmap_Kd quadrants.png\n"
               "newmtl wall\nKa 0 0 0\nKd %g %g %g\nd 0.9\n" % SKY)
    write_text(os.path.join(directory, "glassy.obj"),
               textured_square("maps/glassy.mtl", "glass", z=0.5) + wall)

    # Squares whose normals turn them from the light: they show only their glow.
    write_text(os.path.join(maps, "glow.mtl"),
               "newmtl glow\nKa 0 0 0\nKd 0.8 0.8 0.8\nKe 0.9 0.6 0.1\n"
               "newmtl glowmap\nKa 0 0 0\nKd 0.8 0.8 0.8\nKe 1 1 1\nmap_Ke quadrants.png\n")
    for name in ("glow", "glowmap"):
        write_text(os.path.join(directory, name + ".obj"),
                   textured_square("maps/glow.mtl", name, normal="1 0 0"))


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
    write_real_files(directory)
    write_normals(directory)
    write_maps(directory)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    write_all(sys.argv[1])
