#!/usr/bin/python3
"""make-car.py: writes Quon's track car, data/data.obj, and its materials, data/car.mtl.

The car is drawn in the track's own frame: z is up, the car's nose points
along -x (its direction of travel when the clock runs forward) and y runs
across. The track's tube has radius 10 around the car's origin, so the
wheels stand on z = 10, on top of the tube.

Run from anywhere: python3 scripts/make-car.py
"""
import math
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

MATERIALS = [
    # name, diffuse, ambient, specular, shininess (0 to 1000 in the file)
    ("paint", (0.8, 0.1, 0.1), (0.2, 0.02, 0.02), (0.9, 0.9, 0.9), 200),
    ("glass", (0.3, 0.4, 0.6), (0.05, 0.05, 0.1), (1.0, 1.0, 1.0), 600),
    ("tyre", (0.1, 0.1, 0.1), (0.02, 0.02, 0.02), (0.1, 0.1, 0.1), 20),
]


class Mesh:
    def __init__(self):
        self.vertices = []
        self.groups = []  # (name, material, faces)

    def vertex(self, x, y, z):
        self.vertices.append((x, y, z))
        return len(self.vertices)

    def group(self, name, material):
        self.groups.append((name, material, []))
        return self.groups[-1][2]


def prism(mesh, faces, bottom, top):
    """A solid between two four-corner outlines, both counter-clockwise seen from above."""
    b = [mesh.vertex(*p) for p in bottom]
    t = [mesh.vertex(*p) for p in top]
    faces.append(list(reversed(b)))
    faces.append(t)
    for i in range(4):
        j = (i + 1) % 4
        faces.append([b[i], b[j], t[j], t[i]])


def wheel(mesh, faces, cx, cy, cz, radius, width, sides=8):
    """A wheel: an n-sided drum whose axis runs along y."""
    rims = []
    for y in (cy - width / 2, cy + width / 2):
        rim = []
        for k in range(sides):
            a = 2 * math.pi * k / sides
            rim.append(mesh.vertex(cx + radius * math.cos(a), y, cz + radius * math.sin(a)))
        rims.append(rim)
    inner, outer = rims
    faces.append(inner)
    faces.append(list(reversed(outer)))
    for k in range(sides):
        n = (k + 1) % sides
        faces.append([inner[k], outer[k], outer[n], inner[n]])


def box(x0, x1, y0, y1, z):
    return [(x0, y0, z), (x1, y0, z), (x1, y1, z), (x0, y1, z)]


def build():
    mesh = Mesh()
    body = mesh.group("body", "paint")
    # A wedge-fronted body: the nose (-x) is lower than the tail.
    prism(mesh, body, box(-16, 16, -9, 9, 12), [(-16, -9, 16), (16, -9, 18), (16, 9, 18), (-16, 9, 16)])
    cabin = mesh.group("cabin", "glass")
    prism(mesh, cabin, box(-7, 9, -8, 8, 17.5), box(-3, 7, -7, 7, 23))
    wheels = mesh.group("wheels", "tyre")
    for x in (-10, 10):
        for y in (-9.5, 9.5):
            wheel(mesh, wheels, x, y, 13, 3, 3)
    return mesh


def number(value):
    text = "%.4f" % value
    text = text.rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def write(mesh):
    data = os.path.join(ROOT, "data")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "car.mtl"), "w") as out:
        out.write("# Materials of Quon's track car; made by scripts/make-car.py\n")
        for name, kd, ka, ks, ns in MATERIALS:
            out.write("\nnewmtl %s\n" % name)
            out.write("Ka %s\n" % " ".join(number(c) for c in ka))
            out.write("Kd %s\n" % " ".join(number(c) for c in kd))
            out.write("Ks %s\n" % " ".join(number(c) for c in ks))
            out.write("Ns %d\n" % ns)
    with open(os.path.join(data, "data.obj"), "w") as out:
        out.write("# Quon's track car: body, cabin and four wheels; made by scripts/make-car.py\n")
        out.write("# z up, nose toward -x, wheels on z = 10\n")
        out.write("mtllib car.mtl\n\n")
        for x, y, z in mesh.vertices:
            out.write("v %s %s %s\n" % (number(x), number(y), number(z)))
        for name, material, faces in mesh.groups:
            out.write("\ng %s\nusemtl %s\n" % (name, material))
            for face in faces:
                out.write("f %s\n" % " ".join(str(i) for i in face))


if __name__ == "__main__":
    write(build())
