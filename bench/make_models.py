#!/usr/bin/python3
"""make_models.py: writes the benchmark's OBJ models and their material library.

Every model is a finely tessellated, slightly rippled torus: 6-decimal
numbers, a group and a usemtl line every few rows, quads and triangle pairs
mixed. One file per face form (v, v//vn, v/vt/vn) and size. The output is the
same on every run; a file already made (it has its .done stamp) is kept.

With --real, it also fetches the largest real OBJ files that a Debian
package ships (downloaded with apt-get download into OUTDIR/debs, never
installed) and writes them, unpacked, to OUTDIR/real/; when the package
can't be had it says so and goes on without them.

usage: make_models.py OUTDIR [SIZE_MB ...] [--real]   (default sizes: 10 100)
"""

import gzip
import math
import os
import random
import shutil
import subprocess
import sys
import tarfile

FORMS = {
    # name: (bytes per grid cell, roughly; face corner writer)
    "v": (68, lambda i: "%d" % i),
    "vn": (135, lambda i: "%d//%d" % (i, i)),
    "vtn": (183, lambda i: "%d/%d/%d" % (i, i, i)),
}
MATERIALS = 8
ROWS_PER_GROUP = 16


def write_library(path):
    rng = random.Random(7)
    lines = ["# bench materials\n"]
    for m in range(MATERIALS):
        kd = [rng.random() for _ in range(3)]
        lines.append("newmtl mat%d\n" % m)
        lines.append("Ka 0.100000 0.100000 0.100000\n")
        lines.append("Kd %.6f %.6f %.6f\n" % tuple(kd))
        lines.append("Ks 0.500000 0.500000 0.500000\n")
        lines.append("Ns %.6f\n" % (rng.random() * 1000))
        lines.append("Ni 1.450000\nd 1.000000\nillum 2\n\n")
    with open(path, "w") as f:
        f.writelines(lines)


def torus_angles(rows, cols):
    """Cosine and sine of both angles at every grid point, row by row."""
    for r in range(rows):
        a = 2 * math.pi * r / rows
        ca, sa = math.cos(a), math.sin(a)
        for c in range(cols):
            b = 2 * math.pi * c / cols
            yield ca, sa, math.cos(b), math.sin(b)


def write_model(path, form, megabytes):
    per_cell, corner = FORMS[form]
    cells = megabytes * 1_000_000 // per_cell
    cols = int(math.sqrt(cells * 2))
    rows = max(4, cells // cols)
    rng = random.Random(megabytes * 31 + len(form))
    big, small = 1.0, 0.35
    out = []
    out.append("# benchmark model: %d x %d torus, faces %s\n" % (rows, cols, form))
    out.append("mtllib bench.mtl\n")
    for ca, sa, cb, sb in torus_angles(rows, cols):
        ripple = small * (1 + 0.02 * rng.random())
        x = (big + ripple * cb) * ca
        y = (big + ripple * cb) * sa
        z = ripple * sb
        out.append("v %.6f %.6f %.6f\n" % (x, y, z))
    if form in ("vn", "vtn"):
        for ca, sa, cb, sb in torus_angles(rows, cols):
            out.append("vn %.6f %.6f %.6f\n" % (cb * ca, cb * sa, sb))
    if form == "vtn":
        for r in range(rows):
            for c in range(cols):
                out.append("vt %.6f %.6f\n" % (c / cols, r / rows))
    for r in range(rows):
        if r % ROWS_PER_GROUP == 0:
            out.append("g band%d\n" % (r // ROWS_PER_GROUP))
            out.append("usemtl mat%d\n" % ((r // ROWS_PER_GROUP) % MATERIALS))
        r1 = (r + 1) % rows
        for c in range(cols):
            c1 = (c + 1) % cols
            p00 = r * cols + c + 1
            p01 = r * cols + c1 + 1
            p11 = r1 * cols + c1 + 1
            p10 = r1 * cols + c + 1
            if (r * 7 + c * 3) % 5 < 2:
                out.append("f %s %s %s\n" % (corner(p00), corner(p01), corner(p11)))
                out.append("f %s %s %s\n" % (corner(p00), corner(p11), corner(p10)))
            else:
                out.append("f %s %s %s %s\n" % (corner(p00), corner(p01), corner(p11), corner(p10)))
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join(out))
    os.replace(tmp, path)


# package: the files taken from it, by name (each shipped gzipped)
REAL = {"openfoam-examples": ["buildings.obj", "motorBike.obj"]}


def download(package, debs):
    """The package's .deb in debs, fetched when missing; None when it can't be had."""
    def cached():
        found = sorted(n for n in os.listdir(debs) if n.startswith(package + "_") and n.endswith(".deb"))
        return os.path.join(debs, found[-1]) if found else None

    def fetch():
        result = subprocess.run(["apt-get", "download", package], cwd=debs,
                                capture_output=True, text=True)
        return result.returncode == 0, (result.stdout + result.stderr).strip()

    if cached():
        return cached()
    done, log = fetch()
    if not done:
        # The package lists may be missing or old: fetch them once and try again.
        update = ["apt-get", "update", "-qq"]
        if os.geteuid() != 0:
            update = ["sudo", "-n"] + update
        subprocess.run(update, capture_output=True)
        done, log = fetch()
    if not done:
        print("real files: skipped: the package %s can't be downloaded:\n  %s"
              % (package, log.replace("\n", "\n  ")))
        return None
    return cached()


def write_real(outdir):
    debs = os.path.join(outdir, "debs")
    real = os.path.join(outdir, "real")
    os.makedirs(debs, exist_ok=True)
    os.makedirs(real, exist_ok=True)
    for package, names in REAL.items():
        wanted = [n for n in names if not os.path.exists(os.path.join(real, n + ".done"))]
        if not wanted:
            continue
        deb = download(package, debs)
        if not deb:
            continue
        contents = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
        with tarfile.open(fileobj=contents.stdout, mode="r|") as archive:
            for member in archive:
                name = os.path.basename(member.name)
                if not member.isfile() or not name.endswith(".gz") or name[:-3] not in wanted:
                    continue
                path = os.path.join(real, name[:-3])
                with gzip.open(archive.extractfile(member)) as packed, open(path + ".tmp", "wb") as f:
                    shutil.copyfileobj(packed, f)
                os.replace(path + ".tmp", path)
                open(path + ".done", "w").close()
                wanted.remove(name[:-3])
                print("wrote %s (%.1f MB, from %s)" % (path, os.path.getsize(path) / 1e6, package))
        contents.wait()
        for name in wanted:
            print("real files: skipped: %s holds no %s.gz" % (package, name))


def main():
    args = [a for a in sys.argv[1:] if a != "--real"]
    if not args:
        sys.exit(__doc__)
    outdir = args[0]
    sizes = [int(s) for s in args[1:]] or [10, 100]
    os.makedirs(outdir, exist_ok=True)
    write_library(os.path.join(outdir, "bench.mtl"))
    for megabytes in sizes:
        for form in FORMS:
            path = os.path.join(outdir, "%s-%dmb.obj" % (form, megabytes))
            stamp = path + ".done"
            if os.path.exists(path) and os.path.exists(stamp):
                continue
            write_model(path, form, megabytes)
            open(stamp, "w").close()
            print("wrote %s (%.1f MB)" % (path, os.path.getsize(path) / 1e6))
    if "--real" in sys.argv[1:]:
        write_real(outdir)


if __name__ == "__main__":
    main()
