#!/usr/bin/python3
"""batch_scaling.py: python -m tarn.batch beside a shell loop and xargs -P of
tarn convert, on generated sets of small, middling and large models, on a
set of 2,000 for the cluster, and on the corpus's real files, in one run.

Each set is converted with --weld 0.0001 --unit-cube --normals 60 (the
corpus's images named where they are, as tarn convert names them): by a
shell loop of tarn convert, by xargs -P CORES of tarn convert, by the batch's
local default (the threads of one process), and by the batch on a cluster of
a dask scheduler and 1, 2, 4 ... single-thread dask workers started here on
127.0.0.1 (started before the batch, so not timed, and stopped after). Every
time is the whole command's, start-up included, the median of --repeat
runs; every ratio is to xargs -P in the same set. A cluster's "scaling" is
its files per second over those of one worker, per worker, counted over
the batch's own time (its summary line: the client's start left out) and,
in brackets, over the whole command's.

It first measures what the disk under OUT allows: the files per second that
1, 2 ... processes replace and sync there as tarn's writer does, with no
conversion at all.

usage: batch_scaling.py [--sets small,middling,large,cluster,corpus]
                        [--workers 1,2,4,8] [--repeat N] [--cpus 0-7] [--apart 12-14]
                        [--runs loop,xargs,local,cluster] [--out DIR]
                        [--python PY] [--tool TARN] [--corpus DIR] DATADIR
(PY: the interpreter that imports tarn; --cpus pins every process started
here to those cores; --apart runs a cluster's scheduler and the batch's
client on other cores, each worker on one of --cpus, as on a cluster where
each has a machine of its own; --out puts OUT elsewhere, on a tmpfs for
instance.)
"""

import argparse
import multiprocessing
import os
import re
import shlex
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
    "cluster": (2000, 1000, 10000),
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


def fresh(out, files=(), root=None):
    """An empty OUT, with the folders of the files' outputs made (so that
    tarn convert, which makes none, can write them)."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for folder in {os.path.dirname(os.path.relpath(path, root)) for path in files}:
        os.makedirs(os.path.join(out, folder), exist_ok=True)


def timed(command, failures=False, **options):
    """The command's seconds and its standard error. A bad file makes
    tarn convert, xargs and the batch exit 1 or 123; that is a failure
    unless the set has bad files."""
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, **options)
    seconds = time.perf_counter() - start
    if done.returncode != 0 and not (failures and done.returncode in (1, 123)):
        sys.exit(f"batch_scaling: {command[0]} failed:\n{done.stderr}")
    return seconds, done.stderr


def shell_loop(tool, files, root, out, operations, failures):
    fresh(out, files, root)
    script = "".join(
        shlex.join([tool, "convert", "-q", path, os.path.join(out, os.path.relpath(path, root)),
                    *operations]) + ("\n" if failures else " || exit 1\n")
        for path in files)
    return timed(["bash"], failures, input=script)[0], None


def xargs(tool, files, root, out, cores, operations, failures):
    fresh(out, files, root)
    # Each name once, its output at its place under OUT.
    script = f'exec {shlex.quote(tool)} convert -q "$1" "$2/${{1#"$3"/}}" ' + shlex.join(operations)
    return timed(["xargs", "-0", "-P", str(cores), "-I{}", "bash", "-c", script, "_", "{}", out,
                  root], failures, input="\0".join(files))[0], None


def pinned(cpus):
    """What runs a child on cpus alone (None: where this process runs)."""
    return (lambda: os.sched_setaffinity(0, cpus)) if cpus else None


def batch(python, data, out, operations, failures, extra=(), cpus=None):
    """The command's seconds and the files per second of its summary line,
    which leaves out the start (Python, and a cluster's client)."""
    fresh(out)
    seconds, stderr = timed([python, "-m", "tarn.batch", data, out, *operations, *extra],
                            failures, preexec_fn=pinned(cpus))
    rate = re.search(r"\(([0-9.]+) files/s\)", stderr)
    return seconds, float(rate.group(1)) if rate else None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Cluster:
    """A dask scheduler and n single-thread workers on 127.0.0.1, stopped
    by their own process groups. Given apart, the scheduler runs on those
    CPUs and each worker on one of workers' own, as on machines of their
    own."""

    def __init__(self, python, n, workers=None, apart=None):
        self.python, self.n, self.processes = python, n, []
        self.workers, self.apart = sorted(workers or ()), apart
        self.address = f"tcp://127.0.0.1:{free_port()}"

    def __enter__(self):
        try:
            self.start([self.python, "-m", "distributed.cli.dask_scheduler", "--host",
                        "127.0.0.1", "--port", self.address.rsplit(":", 1)[1],
                        "--no-dashboard"], self.apart)
            for i in range(self.n):
                cpu = {self.workers[i % len(self.workers)]} if self.apart else None
                self.start([self.python, "-m", "distributed.cli.dask_worker", self.address,
                            "--host", "127.0.0.1", "--nthreads", "1", "--no-dashboard"], cpu)
            subprocess.run([self.python, "-c", f"import distributed; distributed.Client("
                            f"'{self.address}', timeout='30s').wait_for_workers({self.n}, "
                            "timeout=60)"], check=True)
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self, command, cpus=None):
        self.processes.append(subprocess.Popen(command, stderr=subprocess.DEVNULL,
                                               start_new_session=True, preexec_fn=pinned(cpus)))

    def __exit__(self, *exception):
        for process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def replace_and_sync(job):
    """Writes `count` files of 300 KB into folder as a writer of tarn does:
    a temporary file, synced, renamed over the output, the folder synced."""
    folder, writer, count = job
    data = b"v 0 0 0\n" * 37500
    directory = os.open(folder, os.O_RDONLY)
    try:
        for i in range(count):
            part = os.path.join(folder, f".part{writer}")
            fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, data)
            os.fsync(fd)
            os.close(fd)
            os.rename(part, os.path.join(folder, f"disk{writer}-{i}"))
            os.fsync(directory)
    finally:
        os.close(directory)


def disk_rate(out, writers, count=150):
    """Files per second that `writers` processes replace and sync in out:
    what the disk allows whatever converts."""
    fresh(out)
    start = time.perf_counter()
    with multiprocessing.Pool(writers) as pool:
        pool.map(replace_and_sync, [(out, writer, count) for writer in range(writers)])
    return writers * count / (time.perf_counter() - start)


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


def median(runs):
    """The median run's (seconds, batch's own rate)."""
    ordered = sorted(runs, key=lambda run: run[0])
    return ordered[len(ordered) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("data")
    parser.add_argument("--sets", default=",".join(SETS))
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--cpus", type=cpu_list)
    parser.add_argument("--apart", type=cpu_list,
                        help="CPUs for a cluster's scheduler and client, apart from the "
                        "workers, each of which then has one of --cpus")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--tool", default="build/test/tool/tarn")
    parser.add_argument("--corpus", default="build/corpus/files")
    parser.add_argument("--out", help="where the outputs go (default: DATADIR/out)")
    parser.add_argument("--runs", default="loop,xargs,local,cluster",
                        help="which of the runs to make")
    args = parser.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, args.cpus)
    if args.apart and args.apart & os.sched_getaffinity(0):
        sys.exit("batch_scaling: --apart must name CPUs apart from the workers' (--cpus)")
    counts = [int(n) for n in args.workers.split(",") if n]
    cpus = sorted(os.sched_getaffinity(0))
    cores = len(cpus)
    tool = os.path.abspath(args.tool)
    out = os.path.abspath(args.out or os.path.join(args.data, "out"))
    chosen = set(args.runs.split(","))
    print(f"on cores {','.join(map(str, cpus))}", flush=True)
    writers = sorted({1, *counts, cores})
    rates = [disk_rate(out, n) for n in writers]
    print(f"the disk under {out}: " + ", ".join(
        f"{rate:.0f} files/s replaced and synced by {n} writer{'s' if n > 1 else ''}"
        for n, rate in zip(writers, rates)), flush=True)

    rows = []
    for name in args.sets.split(","):
        operations = list(OPERATIONS)
        extra = []
        if name == "corpus":
            data = os.path.abspath(args.corpus)
            files = sorted(os.path.join(folder, file) for folder, _, names in os.walk(data)
                           for file in names if file.endswith(".obj"))
            label = f"corpus: {len(files)} real models"
            # Images named where they are, as tarn convert names them.
            extra = ["--textures", "relative"]
        else:
            models, low, high = SETS[name]
            data = os.path.abspath(os.path.join(args.data, f"{name}-{models}-{low}-{high}"))
            files = make_dataset(data, models, low, high)
            label = f"{name}: {len(files)} models of {low} to {high} triangles"
        size = sum(os.path.getsize(f) for f in files)
        print(f"{label}, {size / 1e6:.1f} MB", flush=True)
        failures = name == "corpus"
        runs = {}

        def measure(run, job):
            runs.setdefault(run, []).append(job())

        for _ in range(args.repeat):
            if "loop" in chosen:
                measure("shell loop of tarn convert",
                        lambda: shell_loop(tool, files, data, out, operations, failures))
            if "xargs" in chosen:
                measure(f"xargs -P {cores} tarn convert",
                        lambda: xargs(tool, files, data, out, cores, operations, failures))
            if "local" in chosen:
                measure(f"batch, local default ({cores} threads)",
                        lambda: batch(args.python, data, out, operations, failures, extra))
        for n in counts if "cluster" in chosen else ():
            with Cluster(args.python, n, cpus, args.apart) as cluster:
                for _ in range(args.repeat):
                    measure(f"batch, cluster of {n} worker{'s' if n > 1 else ''}",
                            lambda: batch(args.python, data, out, operations, failures,
                                          extra + ["--scheduler", cluster.address],
                                          args.apart))
        rows.append((name, len(files), {run: median(taken) for run, taken in runs.items()}))

    print("\n| set | run | seconds | files/s | time / xargs -P | scaling |")
    print("|---|---|---:|---:|---:|---:|")
    for name, count, runs in rows:
        parallel = runs.get(f"xargs -P {cores} tarn convert", (None,))[0]
        one = runs.get("batch, cluster of 1 worker")
        for run, (seconds, rate) in runs.items():
            scaling = ""
            workers = re.match(r"batch, cluster of (\d+)", run)
            if one and workers and one[1] and rate:
                n = int(workers.group(1))
                scaling = f"{rate / one[1] / n:.2f} ({one[0] / seconds / n:.2f})"
            ratio = f"{seconds / parallel:.2f}" if parallel else ""
            print(f"| {name} | {run} | {seconds:.2f} | {count / seconds:.0f} | {ratio} | "
                  f"{scaling} |")


if __name__ == "__main__":
    main()
