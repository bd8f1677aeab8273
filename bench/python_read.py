#!/usr/bin/python3
"""python_read.py: tarn.read beside open3d and meshio, from Python.

Each reading runs in a process of its own and is timed there after its
imports: the read call until the positions and triangles are numpy arrays.
Peak memory is the growth of the process's peak resident set over the call.
The files are triangle-only models of positions (what all three read), plus
two small files that tarn reads and the others cannot. tarn reads on
--threads threads (default 1, as the others read; 0: every core), whatever
TARN_THREADS says, and the table's heading says how many.

usage: python_read.py [--runs N] [--sizes MB ...] [--threads N] [--python PY] DATADIR
(PY: the interpreter that imports tarn; default this one.)
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np


def make_triangles(path, megabytes):
    """A rippled torus of triangles, positions only, 6-decimal numbers."""
    if os.path.exists(path + ".done"):
        return
    rows = int(np.sqrt(megabytes * 1e6 / 70.0))
    u, v = np.meshgrid(np.linspace(0, 2 * np.pi, rows, endpoint=False),
                       np.linspace(0, 2 * np.pi, rows, endpoint=False), indexing="ij")
    radius = 1 + 0.02 * np.sin(9 * u) * np.cos(7 * v)
    x = (3 + radius * np.cos(v)) * np.cos(u)
    y = (3 + radius * np.cos(v)) * np.sin(u)
    z = radius * np.sin(v)
    points = np.stack([x, y, z], axis=-1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(rows), np.arange(rows), indexing="ij")
    a = i * rows + j + 1
    b = ((i + 1) % rows) * rows + j + 1
    c = ((i + 1) % rows) * rows + (j + 1) % rows + 1
    d = i * rows + (j + 1) % rows + 1
    faces = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3),
                            np.stack([a, c, d], -1).reshape(-1, 3)])
    with open(path, "w") as out:
        out.write("# triangles of positions\n")
        np.savetxt(out, points, fmt="v %.6f %.6f %.6f")
        np.savetxt(out, faces, fmt="f %d %d %d")
    open(path + ".done", "w").close()


def make_others(directory):
    """Files that tarn reads and the others cannot, as a new user meets them."""
    mixed = os.path.join(directory, "quads-and-triangles.obj")
    with open(mixed, "w") as out:
        out.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n")
        out.write("f 1 2 3 4\nf 2 5 3\n")
    texcoords = os.path.join(directory, "fewer-texcoords.obj")
    with open(texcoords, "w") as out:
        out.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 1\n")
        out.write("f 1/1 2/2 3/2\nf 1/1 3/2 4/1\n")
    return [mixed, texcoords]


def peak_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(library, path, threads):
    """Runs in the child: one timed read; prints a JSON line, with the
    threads tarn was asked to read on (0: every core)."""
    if library == "tarn":
        import tarn

        def run():
            model = tarn.read(path, threads=threads or len(os.sched_getaffinity(0)))
            return model.positions, model.triangles
    elif library == "open3d":
        import open3d

        open3d.utility.set_verbosity_level(open3d.utility.VerbosityLevel.Error)

        def run():
            mesh = open3d.io.read_triangle_mesh(path)
            return np.asarray(mesh.vertices), np.asarray(mesh.triangles)
    else:
        import meshio

        def run():
            mesh = meshio.read(path)
            cells = [c.data for c in mesh.cells if c.type == "triangle"]
            return mesh.points, cells[0] if cells else np.zeros((0, 3), int)

    # Resetting the peak resident set makes VmHWM the peak from here on.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    base = peak_kb()
    start = time.perf_counter()
    try:
        points, triangles = run()
        result = {"seconds": time.perf_counter() - start, "positions": len(points),
                  "triangles": len(triangles)}
    except Exception as error:  # a refusal is a result here
        result = {"error": f"{type(error).__name__}: {str(error)[:60]}"}
    result["peak_mb"] = (peak_kb() - base) / 1024.0
    result["threads"] = threads
    print(json.dumps(result))


def child(python, library, path, threads):
    command = [python if library == "tarn" else sys.executable, os.path.abspath(__file__),
               "--child", library, "--threads", str(threads), path]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if not lines:
        return {"error": done.stderr.strip().splitlines()[-1][:60] if done.stderr else "crashed"}
    result = json.loads(lines[-1])
    if result.get("threads") != threads:
        sys.exit(f"python_read.py: the {library} child read on {result.get('threads')} threads, "
                 f"not {threads}")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", type=int, nargs="*", default=[10, 100])
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--child")
    parser.add_argument("--threads", type=int, default=1)
    arguments = parser.parse_args()
    if arguments.threads < 0:
        parser.error("--threads takes 0 (every core) or more")
    if arguments.child:
        measure(arguments.child, arguments.data, arguments.threads)
        return

    os.makedirs(arguments.data, exist_ok=True)
    files = []
    for size in arguments.sizes:
        path = os.path.join(arguments.data, f"triangles-{size}mb.obj")
        make_triangles(path, size)
        files.append(path)
    files += make_others(arguments.data)

    threads = arguments.threads
    print("tarn reads on %s; open3d and meshio as they read.\n"
          % ("every core (%d)" % len(os.sched_getaffinity(0)) if threads == 0
             else "1 thread" if threads == 1 else "%d threads" % threads))
    print("| file | library | seconds (best of %d) | time / tarn | peak MB | triangles |" % arguments.runs)
    print("|---|---|---|---|---|---|")
    for path in files:
        best = {}
        for library in ("tarn", "open3d", "meshio"):
            runs = [child(arguments.python, library, path, threads) for _ in range(arguments.runs)]
            good = [r for r in runs if "seconds" in r]
            best[library] = min(good, key=lambda r: r["seconds"]) if good else runs[0]
        base = best["tarn"].get("seconds")
        for library, result in best.items():
            name = os.path.basename(path)
            if "seconds" not in result:
                print(f"| {name} | {library} | refused: {result['error']} | | | |")
                continue
            ratio = result["seconds"] / base if base else float("nan")
            print(f"| {name} | {library} | {result['seconds']:.3f} | {ratio:.1f} | "
                  f"{result['peak_mb']:.0f} | {result['triangles']} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
