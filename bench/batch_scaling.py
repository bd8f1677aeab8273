#!/usr/bin/python3
"""batch_scaling.py: python -m tarn.batch on 1, 2, 4 ... workers beside a
shell loop of tarn convert, in one run.

A generated dataset of models of MIN to MAX triangles is converted with
--weld 0.0001 --unit-cube --normals 60: by a shell loop of tarn convert, by
the batch with each count of local workers, and by the batch on a cluster of
a dask scheduler and two dask workers started here. A batch's time is the
one its closing line gives (from the first file sent to the last result);
starting the local cluster is shown apart. Speed-up and efficiency are
ratios to the batch with one worker.

usage: batch_scaling.py [--models N] [--min T] [--max T] [--workers 1,2,4,8]
                        [--python PY] [--tool TARN] [--picture PNG] DATADIR
(PY: the interpreter that imports tarn.)
"""

import argparse
import multiprocessing
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

import numpy as np

OPERATIONS = ["--weld", "0.0001", "--unit-cube", "--normals", "60"]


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


def shell_loop(tool, files, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    script = "set -e\n" + "".join(
        f"'{tool}' convert -q '{path}' '{out}/{os.path.basename(path)}' {' '.join(OPERATIONS)}\n"
        for path in files)
    start = time.perf_counter()
    subprocess.run(["bash", "-c", script], check=True)
    return time.perf_counter() - start


def batch(python, data, out, extra):
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    done = subprocess.run([python, "-m", "tarn.batch", data, out, *OPERATIONS, *extra],
                          capture_output=True, text=True)
    whole = time.perf_counter() - start
    found = re.search(r"(\d+) converted, (\d+) failed.* in ([\d.]+) s", done.stderr)
    if done.returncode != 0 or not found or found.group(2) != "0":
        sys.exit(f"batch_scaling: the batch failed:\n{done.stderr}")
    return float(found.group(3)), whole


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cluster_batch(python, data, out):
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    processes = [subprocess.Popen([python, "-m", "distributed.cli.dask_scheduler", "--host",
                                   "127.0.0.1", "--port", str(port), "--no-dashboard"],
                                  stderr=subprocess.DEVNULL, start_new_session=True)]
    try:
        for i in range(2):
            processes.append(subprocess.Popen(
                [python, "-m", "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                 "--nthreads", "1", "--no-dashboard"],
                stderr=subprocess.DEVNULL, start_new_session=True))
        subprocess.run([python, "-c", f"import distributed; distributed.Client('{address}', "
                        "timeout='30s').wait_for_workers(2, timeout=60)"], check=True)
        return batch(python, data, out, ["--scheduler", address])
    finally:
        for process in processes:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("data")
    parser.add_argument("--models", type=int, default=200)
    parser.add_argument("--min", type=int, default=20000)
    parser.add_argument("--max", type=int, default=200000)
    cores = os.cpu_count() or 1
    parser.add_argument("--workers", default=",".join(
        str(n) for n in sorted({n for n in (1, 2, 4, cores) if n <= cores})))
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--tool", default="build/test/tool/tarn")
    parser.add_argument("--picture")
    args = parser.parse_args()
    counts = [int(n) for n in args.workers.split(",")]

    data = os.path.join(args.data, f"models-{args.models}-{args.min}-{args.max}")
    files = make_dataset(data, args.models, args.min, args.max)
    out = os.path.join(args.data, "out")
    print(f"{len(files)} models of {args.min} to {args.max} triangles, "
          f"{sum(os.path.getsize(f) for f in files) / 1e6:.0f} MB; {' '.join(OPERATIONS)}")

    loop = shell_loop(os.path.abspath(args.tool), files, out)
    rows = [("shell loop of tarn convert", None, loop, loop)]
    for n in counts:
        seconds, whole = batch(args.python, data, out, ["--workers", str(n)])
        rows.append((f"batch, {n} local worker{'s' if n > 1 else ''}", n, seconds, whole))
    seconds, whole = cluster_batch(args.python, data, out)
    rows.append(("batch, cluster of 2 workers", 2, seconds, whole))

    one = rows[1][2]
    print(f"\n| run | files/s | speed-up | efficiency | seconds (with start-up) |")
    print("|---|---:|---:|---:|---:|")
    for name, n, seconds, whole in rows:
        speedup = one / seconds
        efficiency = f"{speedup / n:.2f}" if n else ""
        print(f"| {name} | {len(files) / seconds:.1f} | {speedup:.2f} | {efficiency} | "
              f"{seconds:.1f} ({whole:.1f}) |")
    print(f"\nbatch with 1 worker / shell loop: {one / loop:.2f} of the loop's time")

    if args.picture:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plot

        local = [(n, one / seconds) for name, n, seconds, _ in rows[1:-1]]
        figure, axes = plot.subplots(figsize=(5, 3.6), dpi=100)
        axes.plot([n for n, _ in local], [n for n, _ in local], "--", color="grey",
                  label="linear")
        axes.plot([n for n, _ in local], [s for _, s in local], "o-", label="local workers")
        axes.plot([2], [one / rows[-1][2]], "s", label="cluster, 2 workers")
        axes.set_xlabel("workers")
        axes.set_ylabel("speed-up over one worker")
        axes.set_title(f"tarn.batch, {len(files)} models")
        axes.legend()
        figure.tight_layout()
        figure.savefig(args.picture)


if __name__ == "__main__":
    main()
