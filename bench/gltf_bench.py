#!/usr/bin/python3
"""gltf_bench.py: tarn convert beside obj2gltf, OBJ to .glb, on the same files.

Both run pinned to one CPU (tarn on one thread, also with --file-order),
RUNS times each (default 3; obj2gltf once on files over 50 MB); the median
wall and CPU times, the output sizes and the triangles each output holds
are printed as a Markdown table, tarn's as ratios of obj2gltf's, and both
outputs go through the glTF validator. Outputs are written to /dev/shm when
it exists, so that the disk's sync time (tarn syncs every file it writes)
does not stand in for conversion time. The first v/vt/vn model is also
converted with a 512 x 512 PNG as every material's map_Kd, which both
converters embed.

usage: gltf_bench.py TARN MODEL.obj...   (run from the repository's top)
"""

import json
import os
import random
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OBJ2GLTF = os.path.join(HERE, "node", "node_modules", ".bin", "obj2gltf")
CHECK = os.path.join(HERE, "..", "web", "gltf-check.mjs")
CPU = os.environ.get("CPU", "2")


def timed(command):
    """Wall and CPU seconds of one run of command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", CPU, *command], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=dict(os.environ, TARN_THREADS="1"))
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def median_times(command, runs):
    results = [timed(command) for _ in range(runs)]
    return statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)


def triangles(path):
    """The triangles of a .glb file, from its JSON."""
    with open(path, "rb") as file:
        data = file.read()
    (length,) = struct.unpack_from("<I", data, 12)
    gltf = json.loads(data[20:20 + length])
    return sum(gltf["accessors"][p["indices"]]["count"] // 3
               for mesh in gltf.get("meshes", []) for p in mesh["primitives"])


def validate(path):
    result = subprocess.run(["node", CHECK, path], capture_output=True, text=True,
                            cwd=os.path.dirname(CHECK))
    line = result.stdout.splitlines()[0] if result.stdout else result.stderr.strip()
    return line.split(": ", 1)[-1]


def png(path, size):
    """A size x size RGB PNG of noise, which compresses as a photo does."""
    rng = random.Random(5)
    rows = b"".join(b"\0" + bytes(rng.getrandbits(8) for _ in range(3 * size)) for _ in range(size))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
                   chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def textured(model, out):
    """A copy of a v/vt/vn model whose materials all have one map_Kd."""
    path = os.path.join(out, "textured-" + os.path.basename(model))
    with open(model) as source, open(path, "w") as copy:
        for line in source:
            copy.write("mtllib textured.mtl\n" if line.startswith("mtllib") else line)
    png(os.path.join(out, "texture.png"), 512)
    with open(os.path.join(out, "textured.mtl"), "w") as library:
        for m in range(8):
            library.write("newmtl mat%d\nKd 1 1 1\nmap_Kd texture.png\n" % m)
    return path


def main():
    tarn, models = sys.argv[1], sys.argv[2:]
    runs = int(os.environ.get("RUNS", "3"))
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    rows = []
    with tempfile.TemporaryDirectory(prefix="tarn-gltf-bench-", dir=base) as out:
        vtn = [m for m in models if os.path.basename(m).startswith("vtn-")]
        if vtn:
            models = models + [textured(vtn[0], out)]
        for model in models:
            name = os.path.basename(model)
            mine = os.path.join(out, "tarn.glb")
            theirs = os.path.join(out, "obj2gltf.glb")
            big = os.path.getsize(model) > 50e6
            t_wall, t_cpu = median_times([tarn, "convert", "-q", model, mine], runs)
            f_wall, _ = median_times([tarn, "convert", "-q", "--file-order", model, mine], runs)
            o_wall, o_cpu = median_times(["node", "--max-old-space-size=16000", OBJ2GLTF,
                                          "-i", model, "-o", theirs], 1 if big else runs)
            rows.append((name, os.path.getsize(model), t_wall, t_cpu, f_wall, o_wall, o_cpu,
                         os.path.getsize(mine), os.path.getsize(theirs), validate(mine),
                         validate(theirs), triangles(mine), triangles(theirs)))
            print("gltf_bench: %s done" % name, file=sys.stderr)
    print("| file | MB | tarn s (CPU s) | --file-order s | obj2gltf s (CPU s) | time ratio "
          "(--file-order) | tarn MB | obj2gltf MB | size ratio | triangles, tarn / obj2gltf |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, size, tw, tc, fw, ow, oc, ts, os_, _, _, tt, ot in rows:
        print("| %s | %.1f | %.3f (%.3f) | %.3f | %.2f (%.2f) | %.3f (%.3f) | %.2f | %.2f | %.3f "
              "| %d / %d |" % (name, size / 1e6, tw, tc, fw, ow, oc, tw / ow, fw / ow, ts / 1e6,
                               os_ / 1e6, ts / os_, tt, ot))
    print()
    print("| file | validator on tarn's | validator on obj2gltf's |")
    print("|---|---|---|")
    for row in rows:
        print("| %s | %s | %s |" % (row[0], row[9], row[10]))


if __name__ == "__main__":
    main()
