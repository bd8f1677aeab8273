#!/usr/bin/python3
"""batch_scaling.py: python -m tarn.batch beside a shell loop and xargs -P of
tarn convert, on small, middling and large models, in one run.

Each generated set is converted with --weld 0.0001 --unit-cube --normals 60:
by a shell loop of tarn convert, by xargs -P CORES of tarn convert, by the
batch's local default (the threads of one process), and by the batch on a
cluster of a dask scheduler and 1, 2, 4 ... single-thread dask workers
started here on 127.0.0.1 (started before the batch, so not timed). Every
time is the whole command's, start-up included, and every ratio is to xargs
-P in the same set.

usage: batch_scaling.py [--sets small,middling,large] [--workers 1,2,4,8]
                        [--python PY] [--tool TARN] DATADIR
(PY: the interpreter that imports tarn.)
"""

import argparse
import multiprocessing
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import numpy as np

OPERATIONS = ["--weld", "0.0001", "--unit-cube", "--normals", "60"]

# name: (models, fewest triangles, most); about 35 bytes a triangle.
SETS = {
    "small": (600, 300, 3000),
    "middling": (80, 20000, 150000),
    "large": (16, 300000, 800000),
}


def make_model(job):
    """A rippled torus of about `triangles` triangles, written once."""
    path, triangles, seed = job
    if os.path.exists(path):
        return
    rows = max(4, int(np.sqrt(triangles / 2)))
    rng = np.random.default_rng(seed)
    u, v = np.meshgrid(np.linspace(0, 2 * np.pi, rows, endpoint=False),
                       np.linspace(0, 2 * np.pi, rows, endpoint=False), indexing="ij")
    radius = 1 + 0.02 * np.sin(rng.integers(3, 12) * u) * np.cos(7 * v)
    points = np.stack([(3 + radius * np.cos(v)) * np.cos(u),
                       (3 + radius * np.cos(v)) * np.sin(u), radius * np.sin(v)], -1)
    i, j = np.meshgrid(np.arange(rows), np.arange(rows), indexing="ij")
    a = (i * rows + j + 1).ravel()
    b = (((i + 1) % rows) * rows + j + 1).ravel()
    c = (((i + 1) % rows) * rows + (j + 1) % rows + 1).ravel()
    d = (i * rows + (j + 1) % rows + 1).ravel()
    faces = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    text = "".join("v %.6f %.6f %.6f\n" % tuple(p) for p in points.reshape(-1, 3))
    text += "".join("f %d %d %d\n" % tuple(f) for f in faces)
    with open(path + ".part", "w") as out:
        out.write(text)
    os.replace(path + ".part", path)


def make_dataset(folder, models, low, high):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(1)
    jobs = [(os.path.join(folder, f"model{i:05}.obj"), int(rng.integers(low, high + 1)), i)
            for i in range(models)]
    with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
        pool.map(make_model, jobs)
    return [job[0] for job in jobs]


def fresh(out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)


def timed(command, **options):
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, **options)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"batch_scaling: {command[0]} failed:\n{done.stderr}")
    return seconds


def shell_loop(tool, files, out):
    fresh(out)
    script = "set -e\n" + "".join(
        f"'{tool}' convert -q '{path}' '{out}/{os.path.basename(path)}' {' '.join(OPERATIONS)}\n"
        for path in files)
    return timed(["bash", "-c", script])


def xargs(tool, files, out, cores):
    fresh(out)
    # Each name once, its output beside it under OUT.
    script = (f"'{tool}' convert -q \"$1\" '{out}'/\"$(basename \"$1\")\" "
              + " ".join(OPERATIONS))
    return timed(["xargs", "-0", "-P", str(cores), "-I{}", "bash", "-c", script, "_", "{}"],
                 input="\0".join(files))


def batch(python, data, out, extra=()):
    fresh(out)
    return timed([python, "-m", "tarn.batch", data, out, *OPERATIONS, *extra])


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Cluster:
    """A dask scheduler and n single-thread workers on 127.0.0.1, stopped
    by their own process groups."""

    def __init__(self, python, n):
        self.python, self.n, self.processes = python, n, []
        self.address = f"tcp://127.0.0.1:{free_port()}"

    def __enter__(self):
        try:
            self.start([self.python, "-m", "distributed.cli.dask_scheduler", "--host",
                        "127.0.0.1", "--port", self.address.rsplit(":", 1)[1],
                        "--no-dashboard"])
            for _ in range(self.n):
                self.start([self.python, "-m", "distributed.cli.dask_worker", self.address,
                            "--host", "127.0.0.1", "--nthreads", "1", "--no-dashboard"])
            subprocess.run([self.python, "-c", f"import distributed; distributed.Client("
                            f"'{self.address}', timeout='30s').wait_for_workers({self.n}, "
                            "timeout=60)"], check=True)
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self, command):
        self.processes.append(subprocess.Popen(command, stderr=subprocess.DEVNULL,
                                               start_new_session=True))

    def __exit__(self, *exception):
        for process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("data")
    parser.add_argument("--sets", default=",".join(SETS))
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--tool", default="build/test/tool/tarn")
    args = parser.parse_args()
    counts = [int(n) for n in args.workers.split(",")]
    cores = len(os.sched_getaffinity(0))
    tool = os.path.abspath(args.tool)
    out = os.path.join(args.data, "out")

    rows = []
    for name in args.sets.split(","):
        models, low, high = SETS[name]
        data = os.path.join(args.data, f"{name}-{models}-{low}-{high}")
        files = make_dataset(data, models, low, high)
        size = sum(os.path.getsize(f) for f in files)
        label = (f"{name}: {len(files)} models of {low} to {high} triangles, "
                 f"{size / 1e6:.1f} MB")
        print(label, flush=True)
        runs = [("shell loop of tarn convert", shell_loop(tool, files, out)),
                (f"xargs -P {cores} tarn convert", xargs(tool, files, out, cores)),
                (f"batch, local default ({cores} threads)", batch(args.python, data, out))]
        for n in counts:
            with Cluster(args.python, n) as cluster:
                runs.append((f"batch, cluster of {n} worker{'s' if n > 1 else ''}",
                             batch(args.python, data, out, ["--scheduler", cluster.address])))
        rows.append((label, len(files), runs))

    print("\n| set | run | seconds | files/s | time / xargs -P |")
    print("|---|---|---:|---:|---:|")
    for label, count, runs in rows:
        parallel = runs[1][1]
        for run, seconds in runs:
            print(f"| {label.split(':')[0]} | {run} | {seconds:.2f} | {count / seconds:.0f} | "
                  f"{seconds / parallel:.2f} |")


if __name__ == "__main__":
    main()
