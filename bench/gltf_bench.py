#!/usr/bin/python3
"""gltf_bench.py: tarn convert beside obj2gltf, OBJ to .glb, on the same files.

Both run pinned to one CPU (tarn on one thread, also with --file-order),
RUNS times each (default 3; obj2gltf once on files over 50 MB), by turns,
so that a load that comes and goes on a shared machine weighs on each;
the median wall and CPU times, the output sizes, the triangles each output
holds and the vertices a first-in first-out cache of 16 transforms per
triangle (ACMR) are printed as Markdown tables, tarn's times as ratios of
obj2gltf's, and the outputs (tarn's with and without --file-order) go
through the glTF validator. Outputs are written to /dev/shm when it
exists, so that the disk's sync time (tarn syncs every file it writes)
does not stand in for conversion time. The first v/vt/vn model is also
converted with a 512 x 512 PNG as every material's map_Kd, which both
converters embed. BEFORE, when set, names another tarn (an earlier build)
that is timed by turns with the others, for a before and after of one run.

usage: [BEFORE=TARN0] gltf_bench.py TARN MODEL.obj...   (run from the repository's top)
"""

import collections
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


def median_times(commands):
    """The median wall and CPU seconds of each command, run the times given, by turns."""
    results = [[] for _ in commands]
    for turn in range(max(runs for _, runs in commands)):
        for (command, runs), result in zip(commands, results):
            if turn < runs:
                result.append(timed(command))
    return [(statistics.median(r[0] for r in result), statistics.median(r[1] for r in result))
            for result in results]


def triangles(path):
    """The triangles of a .glb file, from its JSON."""
    with open(path, "rb") as file:
        data = file.read()
    (length,) = struct.unpack_from("<I", data, 12)
    gltf = json.loads(data[20:20 + length])
    return sum(gltf["accessors"][p["indices"]]["count"] // 3
               for mesh in gltf.get("meshes", []) for p in mesh["primitives"])


def acmr(path, cache=16):
    """Vertices transformed per triangle of a .glb by a first-in first-out cache."""
    with open(path, "rb") as file:
        data = file.read()
    (length,) = struct.unpack_from("<I", data, 12)
    gltf = json.loads(data[20:20 + length])
    binary = 20 + length + 8
    misses = count = 0
    for mesh in gltf.get("meshes", []):
        for p in mesh["primitives"]:
            if p.get("mode", 4) != 4:
                continue
            accessor = gltf["accessors"][p["indices"]]
            view = gltf["bufferViews"][accessor["bufferView"]]
            kind = "H" if accessor["componentType"] == 5123 else "I"
            indices = struct.unpack_from("<%d%s" % (accessor["count"], kind), data,
                                         binary + view["byteOffset"] + accessor.get("byteOffset", 0))
            fifo, held = collections.deque(), set()
            for i in indices:
                if i not in held:
                    misses += 1
                    fifo.append(i)
                    held.add(i)
                    if len(fifo) > cache:
                        held.discard(fifo.popleft())
            count += len(indices) // 3
    return misses / count if count else 0.0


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
    before = os.environ.get("BEFORE")
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    rows = []
    with tempfile.TemporaryDirectory(prefix="tarn-gltf-bench-", dir=base) as out:
        vtn = [m for m in models if os.path.basename(m).startswith("vtn-")]
        if vtn:
            models = models + [textured(vtn[0], out)]
        for model in models:
            mine = os.path.join(out, "tarn.glb")
            ordered = os.path.join(out, "tarn-file-order.glb")
            theirs = os.path.join(out, "obj2gltf.glb")
            big = os.path.getsize(model) > 50e6
            commands = [([tarn, "convert", "-q", model, mine], runs),
                        ([tarn, "convert", "-q", "--file-order", model, ordered], runs),
                        (["node", "--max-old-space-size=16000", OBJ2GLTF, "-i", model, "-o",
                          theirs], 1 if big else runs)]
            if before:
                commands.append(([before, "convert", "-q", model,
                                  os.path.join(out, "before.glb")], runs))
            times = median_times(commands)
            rows.append({
                "name": os.path.basename(model), "size": os.path.getsize(model),
                "tarn": times[0], "file-order": times[1][0], "obj2gltf": times[2],
                "before": times[3][0] if before else None,
                "sizes": (os.path.getsize(mine), os.path.getsize(theirs)),
                "triangles": (triangles(mine), triangles(theirs)),
                "valid": (validate(mine), validate(ordered), validate(theirs)),
                "acmr": (acmr(mine), acmr(ordered), acmr(theirs))})
            print("gltf_bench: %s done" % rows[-1]["name"], file=sys.stderr)
    # BEFORE: another tarn (an earlier build), timed by turns with the others.
    print("| file | MB | tarn s (CPU s) | --file-order s | obj2gltf s (CPU s) | time ratio "
          "(--file-order) | tarn MB | obj2gltf MB | size ratio | triangles, tarn / obj2gltf |"
          + (" BEFORE s | ratio |" if before else ""))
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if before else ""))
    for r in rows:
        (tw, tc), fw, (ow, oc) = r["tarn"], r["file-order"], r["obj2gltf"]
        line = ("| %s | %.1f | %.3f (%.3f) | %.3f | %.2f (%.2f) | %.3f (%.3f) | %.2f | %.2f | %.3f "
                "| %d / %d |" % (r["name"], r["size"] / 1e6, tw, tc, fw, ow, oc, tw / ow, fw / ow,
                                 r["sizes"][0] / 1e6, r["sizes"][1] / 1e6,
                                 r["sizes"][0] / r["sizes"][1], *r["triangles"]))
        if before:
            line += " %.3f | %.3f |" % (r["before"], r["before"] / ow)
        print(line)
    print()
    print("| file | ACMR tarn (--file-order) | ACMR obj2gltf |")
    print("|---|---:|---:|")
    for r in rows:
        print("| %s | %.3f (%.3f) | %.3f |" % (r["name"], *r["acmr"]))
    print()
    print("| file | validator on tarn's (--file-order) | validator on obj2gltf's |")
    print("|---|---|---|")
    for r in rows:
        print("| %s | %s (%s) | %s |" % (r["name"], *r["valid"]))


if __name__ == "__main__":
    main()
