"""python -m tarn.batch against real clusters: a dask scheduler and workers
started here on 127.0.0.1, and the local default. Every output is compared
with what tarn convert writes for the same file."""

import collections
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

from conftest import ROOT

distributed = pytest.importorskip("distributed")

# Debian's tornado warns about what dask 2022.12 calls when a client starts.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

OPERATIONS = ["--weld", "0.0001", "--unit-cube", "--normals", "60", "--sphere-uv"]
TOOL = pathlib.Path(os.environ.get("TARN_TOOL", ROOT / "build" / "test" / "tool" / "tarn"))

# Bad files, each with what its message must hold.
BAD = {
    "bad/index.obj": (b"v 0 0 0\nv 1 0 0\nf 1 2 9\n", "index.obj:3"),
    "bad/normal.obj": (b"v 0 0 0\nvn 1\n", "normal.obj:2"),
    "bad/number.obj": (b"v 0 0 zero\nf 1 1 1\n", "number.obj:1"),
}


def grid(n, seed, texture=False, material=False):
    """A bumpy n x n sheet with every position given twice (for weld)."""
    rng = np.random.default_rng(seed)
    u, v = np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n))
    points = np.column_stack([u.ravel(), v.ravel(), 0.1 * rng.random(n * n)]) * (seed + 1)
    lines = ["mtllib sheet.mtl"] if material else []
    lines += [f"v {x:.6g} {y:.6g} {z:.6g}" for x, y, z in np.vstack([points, points])]
    if texture:
        lines += [f"vt {x:.6g} {y:.6g}" for x, y in zip(u.ravel(), v.ravel())]
    cells = np.arange(n * n).reshape(n, n)[:-1, :-1].ravel() + 1
    half = len(cells) // 2
    for i, a in enumerate(cells):
        if material and i in (0, half):
            lines.append(f"usemtl {'red' if i == 0 else 'blue'}")
        b, c, d = a + 1, a + n, a + n + 1
        # The upper triangles use the second copy of each position.
        if texture:
            lines.append(f"f {a}/{a} {b}/{b} {d}/{d}")
        else:
            lines.append(f"f {a} {b} {d}")
        lines.append(f"f {a + n * n} {d + n * n} {c + n * n}")
    return ("\n".join(lines) + "\n").encode()


MTL = b"newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\nNs 20\n"


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    """A tree of generated models with a few bad files, and beside it what
    tarn convert writes for each: (input folder, reference folder, names of
    the good files, names of the bad ones)."""
    if not os.access(TOOL, os.X_OK):
        pytest.fail(f"{TOOL}: no tarn tool; build it with CMake or set TARN_TOOL")
    base = tmp_path_factory.mktemp("dataset")
    source, reference = base / "in", base / "reference"
    kinds = [grid(150, 0), grid(180, 1, texture=True), grid(160, 2, material=True), grid(3, 3)]
    good = []
    for i in range(40):
        name = f"set{i % 3}/part{i // 10}/model{i:02}.obj"
        path = source / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(kinds[i % len(kinds)])
        (path.parent / "sheet.mtl").write_bytes(MTL)
        good.append(name)
    for name, (text, _) in BAD.items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(text)
    (source / "notes.txt").write_text("not a model\n")
    for name in good:
        target = reference / name
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([TOOL, "convert", "-q", source / name, target, *OPERATIONS], check=True)
    return source, reference, good, sorted(BAD)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start(arguments, log):
    return subprocess.Popen([sys.executable, "-m", *arguments], stdout=log, stderr=log,
                            start_new_session=True)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


class Cluster:
    """A dask scheduler and two single-thread workers on a free port of
    127.0.0.1; start() starts them, again on the same port if need be."""

    def __init__(self, log):
        self.address = f"tcp://127.0.0.1:{free_port()}"
        self.log, self.processes = log, []

    def start(self):
        port = self.address.rsplit(":", 1)[1]
        self.scheduler = self.run(["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                   "--port", port, "--no-dashboard"])
        self.workers = [
            self.run(["distributed.cli.dask_worker", self.address, "--host", "127.0.0.1",
                      "--nthreads", "1", "--no-nanny", "--no-dashboard", "--name", f"worker{i}"])
            for i in range(2)
        ]

    def run(self, arguments):
        process = start(arguments, self.log)
        self.processes.append(process)
        return process


@pytest.fixture
def cluster(tmp_path):
    """A started Cluster, stopped with all it ever started, also after a
    failure."""
    with open(tmp_path / "cluster.log", "wb") as log:
        cluster = Cluster(log)
        try:
            cluster.start()
            with distributed.Client(cluster.address, timeout="30s") as client:
                client.wait_for_workers(2, timeout=30)
            yield cluster
        finally:
            for process in reversed(cluster.processes):
                stop(process)


def batch(*arguments, cwd=None):
    return [sys.executable, "-m", "tarn.batch", *map(str, arguments)]


def run(*arguments):
    return subprocess.run(batch(*arguments), capture_output=True, text=True, timeout=180)


def lines_of(report):
    """The records of a report, and its summary, which must come last."""
    lines = [json.loads(line) for line in report.read_text().splitlines()]
    assert lines and lines[-1]["status"] == "summary", lines[-1:]
    return lines[:-1], lines[-1]


def records(report):
    files, summary = lines_of(report)
    statuses = collections.Counter(record["status"] for record in files)
    assert summary == {
        "status": "summary", "converted": statuses["converted"], "skipped": statuses["skipped"],
        "failed": statuses["failed"], "not_processed": statuses["not processed"],
        "warnings": sum(len(record["warnings"]) for record in files),
        "seconds": summary["seconds"]}
    assert summary["seconds"] > 0
    return {pathlib.Path(record["input"]).name: record for record in files}


def manifest(out):
    """The outputs the manifest lists as done, relative to OUT."""
    from tarn import batch as module

    path = out / module.MANIFEST
    return {json.loads(line)["output"] for line in path.read_text().splitlines()}


def check_outputs(dataset, out):
    """Every good file written byte for byte as tarn convert writes it, its
    library too, nothing for a bad file and nothing half written."""
    source, reference, good, bad = dataset
    written = sorted(str(path.relative_to(out)) for path in out.rglob("*")
                     if path.is_file() and path.name != ".tarn-batch.jsonl")
    expected = sorted(str(path.relative_to(reference)) for path in reference.rglob("*")
                      if path.is_file())
    assert written == expected
    for name in expected:
        assert (out / name).read_bytes() == (reference / name).read_bytes(), name


def check_report(dataset, report, status="converted"):
    source, reference, good, bad = dataset
    lines = records(report)
    assert len(lines) == len(good) + len(bad)
    for name in good:
        record = lines[pathlib.Path(name).name]
        assert record["status"] == status, record
        assert record["input"] == str(source / name)
        assert record["error"] is None
        if status == "converted":
            assert record["counts"]["triangles"] > 0 and record["counts"]["normals"] > 0
            assert record["worker"].startswith("tcp://127.0.0.1:")
            assert record["seconds"] >= 0
    for name in bad:
        record = lines[pathlib.Path(name).name]
        assert record["status"] == "failed"
        assert BAD[name][1] in record["error"]
    return lines


def test_cluster_batch_matches_convert_reports_and_skips(dataset, cluster, tmp_path):
    address = cluster.address
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    done = run(dataset[0], out, *OPERATIONS, "--scheduler", address, "--report", report)
    assert done.returncode == 1, done.stderr
    assert "40 converted, 3 failed, 0 up to date" in done.stderr
    check_outputs(dataset, out)
    lines = check_report(dataset, report)
    assert len({record["worker"] for record in lines.values()}) == 2
    # Model with materials: the library is named after the output, beside it.
    assert (out / "set2/part0/model02.mtl").is_file()
    assert b"mtllib model02.mtl" in (out / "set2/part0/model02.obj").read_bytes()

    # Again: the good outputs are newer than their inputs; the bad are retried.
    again = run(dataset[0], out, *OPERATIONS, "--scheduler", address, "--report", report)
    assert "0 converted, 3 failed, 40 up to date" in again.stderr
    check_report(dataset, report, status="skipped")
    touched = dataset[0] / "set1/part0/model01.obj"
    os.utime(touched, ns=(time.time_ns() + 10**9,) * 2)
    newer = run(dataset[0], out, *OPERATIONS, "--scheduler", address)
    assert "1 converted, 3 failed, 39 up to date" in newer.stderr
    forced = run(dataset[0], out, *OPERATIONS, "--scheduler", address, "--force")
    assert "40 converted, 3 failed, 0 up to date" in forced.stderr
    check_outputs(dataset, out)


def wait_for_records(process, report, count):
    deadline = time.monotonic() + 60
    while not report.exists() or len(report.read_text().splitlines()) < count:
        assert process.poll() is None and time.monotonic() < deadline, "batch ended early"
        time.sleep(0.01)


def test_killed_worker_loses_nothing(dataset, cluster, tmp_path):
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    process = subprocess.Popen(
        batch(dataset[0], out, *OPERATIONS, "--scheduler", cluster.address, "--report", report),
        stderr=subprocess.PIPE, text=True)
    try:
        wait_for_records(process, report, 5)
        stop(cluster.workers[0])
        _, stderr = process.communicate(timeout=120)
    finally:
        stop(process)
    assert process.returncode == 1, stderr
    assert "40 converted, 3 failed" in stderr
    check_outputs(dataset, out)
    assert manifest(out) == set(dataset[2])
    lines = check_report(dataset, report)
    # The survivor finished the batch: it wrote the last records.
    survivor = [record["worker"] for record in lines.values() if record["worker"]][-1]
    assert sum(record["worker"] == survivor for record in lines.values()) > len(lines) // 2


@pytest.mark.parametrize("comes_back", [False, True])
def test_a_lost_scheduler_leaves_files_not_processed(comes_back, cluster, tmp_path):
    """Killed for good, the scheduler takes the rest of the batch with it
    once the time-out is over; started again in time, only the files that
    were in flight."""
    source, out, report = tmp_path / "in", tmp_path / "out", tmp_path / "report.jsonl"
    inputs = [source / f"part{i // 100}" / f"model{i:03}.obj" for i in range(300)]
    for i, path in enumerate(inputs):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(grid(12, i % 5))
    process = subprocess.Popen(
        batch(source, out, "--normals", "60", "--scheduler", cluster.address, "--timeout",
              30 if comes_back else 1, "--report", report),
        stderr=subprocess.PIPE, text=True)
    try:
        wait_for_records(process, report, 10)
        stop(cluster.scheduler)
        killed = time.monotonic()
        converted = report.read_text().count('"status": "converted"')
        if comes_back:
            for worker in cluster.workers:
                stop(worker)
            cluster.start()
        _, stderr = process.communicate(timeout=60)
        seconds = time.monotonic() - killed
    finally:
        stop(process)
    assert process.returncode == 3, stderr
    assert "Traceback" not in stderr, stderr
    lines, summary = lines_of(report)
    assert sorted(record["input"] for record in lines) == list(map(str, inputs))
    statuses = collections.Counter(record["status"] for record in lines)
    assert set(statuses) == {"converted", "not processed"}, [
        record for record in lines if record["status"] == "failed"]
    lost = statuses["not processed"]
    assert summary["not_processed"] == lost
    # The files in flight, at most four tasks of a few small files per worker
    # thread, are lost with the connection, or come back converted.
    from tarn import batch as module

    in_flight = 2 * module.IN_FLIGHT_PER_THREAD * module.FILES_PER_TASK
    if comes_back:
        assert 0 < lost <= in_flight
    else:
        assert statuses["converted"] <= converted + in_flight and seconds < 15
    for record in lines:
        if record["status"] == "converted":
            assert os.path.isfile(record["output"])
        else:
            assert record["error"] is None and record["worker"] is None
    assert stderr.count("tarn.batch:") == 2, stderr
    assert (f"tarn.batch: lost the connection to the scheduler: {lost} files not processed; "
            "run the batch again for them") in stderr
    assert f"{statuses['converted']} converted, 0 failed, 0 up to date, {lost} not processed" \
        in stderr


def test_two_listed_files_with_one_output(tmp_path):
    # A path outside the list's folder goes under OUT by its absolute path,
    # which a path inside the folder can also spell.
    base = tmp_path / "base"
    inside = pathlib.Path(str(base).lstrip("/")) / "o/s.obj"
    first, second = base / "list" / inside, base / "o/s.obj"
    for path, n in ((first, 3), (second, 4)):
        path.parent.mkdir(parents=True)
        path.write_bytes(grid(n, 0))
    listing = base / "list" / "list.txt"
    # A line no file can have as its name fails too.
    listing.write_text(f"{inside}\n../o/s.obj\nnul\0.obj\n")
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    done = run(listing, out, "--workers", "1", "--report", report)
    assert done.returncode == 1, done.stderr
    assert "1 converted, 2 failed, 0 up to date" in done.stderr
    output = out / inside
    lines = {record["input"]: record for record in lines_of(report)[0]}
    assert lines[str(first)]["status"] == "converted"
    assert lines[str(second)] == {
        "input": str(second), "output": str(output), "status": "failed", "counts": None,
        "warnings": [], "error": f"{second} would be written to {output}, which is the output "
        f"of {first}", "seconds": None, "worker": None}
    assert output.read_bytes().count(b"\nv ") == 2 * 3 * 3
    assert "NUL" in lines[str(base / "list" / "nul\0.obj")]["error"]


def test_listed_paths_land_under_out(tmp_path):
    from tarn import batch as module

    listing, out = tmp_path / "list" / "list.txt", tmp_path / "out"
    listing.parent.mkdir()
    outside = str(tmp_path).lstrip("/")
    lines = {"a.obj": "a.obj", "sub/../b.obj": "b.obj", "../o/s.obj": f"{outside}/o/s.obj",
             "/../../etc/x.obj": "etc/x.obj", "//srv/y.obj": "srv/y.obj",
             "../" * 40 + "z.obj": "z.obj"}
    listing.write_text("\n".join(lines) + "\n")
    outputs = [output for _, output, _ in module.input_pairs(str(listing), str(out))]
    assert outputs == [str(out / name) for name in lines.values()]


@pytest.mark.parametrize(
    "source, destination, left_out",
    [
        ("in", "in/out", "out"),
        ("in", "in/deep/out", "deep/out"),
        ("in", "link/out", "out"),  # OUT through a link to IN
        ("link", "in/out", "out"),  # IN through a link
        ("in", "in", None),  # in place: nothing to leave out
    ],
)
def test_out_inside_in_is_left_out_of_the_walk(source, destination, left_out, tmp_path):
    from tarn import batch as module

    names = ["a.obj", "deep/b.obj", "deep/out/old.obj", "out/old.obj"]
    for name in names:
        (tmp_path / "in" / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / "in" / name).write_text("v 0 0 0\n")
    (tmp_path / "link").symlink_to(tmp_path / "in")
    inputs = [os.path.relpath(input, tmp_path / source)
              for input, _, _ in module.input_pairs(str(tmp_path / source),
                                                 str(tmp_path / destination))]
    assert inputs == [name for name in names if not left_out or not name.startswith(left_out)]


def test_runs_with_out_inside_in_do_not_nest(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    (source / "a.obj").write_bytes(grid(3, 0))
    first = run(source, source / "out", "--workers", "1")
    assert "1 converted, 0 failed, 0 up to date" in first.stderr
    again = run(source, source / "out", "--workers", "1")
    assert "0 converted, 0 failed, 1 up to date" in again.stderr
    assert sorted(str(path.relative_to(source)) for path in source.rglob("*.obj")) == [
        "a.obj", "out/a.obj"]


def test_local_cluster_from_a_list_of_paths(dataset, tmp_path):
    source, reference, good, bad = dataset
    listing = source / "list.txt"
    listing.write_text("\n".join(good + bad + [""]) + "\n")
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    done = run(listing, out, *OPERATIONS, "--workers", "2", "--report", report)
    assert done.returncode == 1, done.stderr
    assert "40 converted, 3 failed" in done.stderr
    check_outputs(dataset, out)
    check_report(dataset, report)


def test_a_batch_without_failures_exits_0(dataset, tmp_path):
    source = tmp_path / "in"
    shutil.copytree(dataset[0] / "set0/part0", source)
    done = run(source, tmp_path / "out", "--workers", "1", "--write", "none")
    assert done.returncode == 0, done.stderr
    assert "4 converted, 0 failed" in done.stderr


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--weld", "-1"], "expected a distance of 0 or more, got '-1'"),
        (["--scale", "0"], "expected a factor other than 0, got '0'"),
        (["--scale", "-0"], "expected a factor other than 0, got '-0'"),
        (["--normals", "200"], "expected an angle from 0 to 180 degrees, got '200'"),
        (["--translate", "1,2"], "expected three numbers X,Y,Z, got '1,2'"),
        (["--write", "flat,smooth"], "choose flat or smooth normals, not both"),
        (["--write", "colour"], "unknown data 'colour'"),
        (["--workers", "0"], "--workers: expected a count of at least 1"),
        (["--threads", "0"], "--threads: expected a count of at least 1"),
        (["--threads", "2", "--scheduler", "tcp://127.0.0.1:1"], "can't go with --scheduler"),
        (["--textures", "move"], "invalid choice: 'move'"),
        (["--timeout", "0"], "expected a number of seconds above 0, got '0'"),
        (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1"], "can't go with --scheduler"),
    ],
)
def test_bad_command_lines(arguments, message, tmp_path):
    done = run(tmp_path, tmp_path / "out", *arguments)
    assert done.returncode == 2
    assert message in done.stderr


def test_missing_input(tmp_path):
    done = run(tmp_path / "nothing", tmp_path / "out")
    assert done.returncode == 2 and "no such folder or file" in done.stderr


def test_normals_warnings_reach_the_report_once_with_their_count(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    (source / "loose.obj").write_text("v 9 9 9\nv 0 0 0\nv 1 0 0\nv 8 8 8\nv 0 1 0\nf 2 3 5\n")
    report = tmp_path / "report.jsonl"
    done = run(source, tmp_path / "out", "--normals", "45", "--workers", "1", "--report", report)
    assert done.returncode == 0, done.stderr
    assert "w/o a triangle" not in done.stderr
    files, summary = lines_of(report)
    assert [record["warnings"] for record in files] == [
        ["tarnVertexNormals(): 2 vertices w/o a triangle"]]
    assert summary["warnings"] == 1


def test_a_model_that_cannot_take_an_operation(tmp_path):
    from tarn import batch as module

    path = tmp_path / "flat.obj"
    path.write_text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    record = module.process_file(str(path), str(tmp_path / "out.obj"), [("--sphere-uv", [])],
                                 None, False)
    assert record["status"] == "failed"
    assert record["error"] == "--sphere-uv: the model has no normals; put --normals ANGLE before it"
    record = module.process_file(str(path), str(tmp_path / "out.obj"), [],
                                 int(module.parse_write("texture")), False)
    assert record["error"].startswith("--write texture: the model has no texture coordinates")
    record = module.process_file(str(path), str(tmp_path / "out.obj"), [("--weld", "0.1\0x")],
                                 None, False)
    assert record["error"] == "an operation holds a NUL byte"
    assert not (tmp_path / "out.obj").exists()


def test_a_program_named_obj_fails(tmp_path):
    from tarn import batch as module

    path = tmp_path / "x.obj"
    path.write_bytes(pathlib.Path("/bin/true").read_bytes())
    record = module.process_file(str(path), str(tmp_path / "out.obj"), [], None, False)
    assert record["status"] == "failed"
    assert record["error"] == f"{path}: holds NUL bytes: not an OBJ text file"
    assert not (tmp_path / "out.obj").exists()


@pytest.mark.parametrize(
    "operations",
    [
        [],
        ["--strict"],
        ["--weld", "0.01", "--normals", "30", "--sphere-uv", "--write", "smooth,texture"],
        ["--facet-normals", "--unit-cube", "--flip", "--planar-uv", "--scale", "2",
         "--translate", "1,-2,0.5"],
        ["--normals", "90", "--facet-normals", "--strict"],
        ["--normals", "45", "--flip", "--normals", "10", "--write", "smooth,material"],
    ],
)
def test_every_operation_as_tarn_convert_writes_it(operations, tmp_path):
    """The project's own fixtures through each operation: model and library
    byte for byte; a file either command refuses, both refuse."""
    from conftest import FIXTURES
    from tarn import batch as module

    args = module.build_parser().parse_args(["in", "out", *operations])
    for source in FIXTURES:
        expected, got = tmp_path / "expected" / source.name, tmp_path / "got" / source.name
        expected.parent.mkdir(exist_ok=True)
        got.parent.mkdir(exist_ok=True)
        refused = subprocess.run([TOOL, "convert", "-q", source, expected, *operations],
                                 capture_output=True).returncode != 0
        record = module.process_file(str(source), str(got), args.operations, args.write,
                                     args.strict)
        assert (record["status"] == "failed") == refused, (source, record)
        if not refused:
            assert got.read_bytes() == expected.read_bytes(), source
            library = expected.with_suffix(".mtl")
            assert got.with_suffix(".mtl").exists() == library.exists()
            if library.exists():
                assert got.with_suffix(".mtl").read_bytes() == library.read_bytes(), source


def test_reruns_redo_what_changed(tmp_path):
    """On the local default, an output is up to date only while its input,
    its library and the operations are those that made it."""
    source = tmp_path / "in"
    source.mkdir()
    for i in range(3):
        (source / f"model{i}.obj").write_bytes(grid(20, i, material=True))
    library = source / "sheet.mtl"
    library.write_bytes(MTL)
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    first = run(source, out, *OPERATIONS, "--report", report)
    assert "3 converted, 0 failed, 0 up to date" in first.stderr, first.stderr
    assert all(record["worker"].startswith("pid ") for record in records(report).values())
    model = source / "model1.obj"
    steps = [
        ([], lambda: None, "0 converted, 0 failed, 3 up to date"),
        (["--scale", "2"], lambda: None, "3 converted, 0 failed, 0 up to date"),
        (["--scale", "2"], lambda: None, "0 converted, 0 failed, 3 up to date"),
        (["--scale", "2"], lambda: os.utime(model, ns=(time.time_ns() + 10**9,) * 2),
         "1 converted, 0 failed, 2 up to date"),
        (["--scale", "2"], lambda: model.write_bytes(model.read_bytes() + b"v 0 0 0\n"),
         "1 converted, 0 failed, 2 up to date"),
        # Every model names the library.
        (["--scale", "2"], lambda: library.write_bytes(MTL + b"newmtl green\nKd 0 1 0\n"),
         "3 converted, 0 failed, 0 up to date"),
        (["--scale", "2"], lambda: (out / "model2.obj").unlink(),
         "1 converted, 0 failed, 2 up to date"),
        (["--scale", "2", "--force"], lambda: None, "3 converted, 0 failed, 0 up to date"),
        (["--scale", "2", "--textures", "none"], lambda: None,
         "3 converted, 0 failed, 0 up to date"),
    ]
    for extra, change, expected in steps:
        change()
        done = run(source, out, *OPERATIONS, *extra, "--report", report)
        assert expected in done.stderr, (extra, done.stderr)
    run(source, tmp_path / "again", *OPERATIONS, "--scale", "2", "--textures", "none")
    for path in (tmp_path / "again").glob("model*.*"):
        assert (out / path.name).read_bytes() == path.read_bytes()


def test_a_killed_batch_lists_only_whole_outputs(dataset, tmp_path):
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    process = subprocess.Popen(batch(dataset[0], out, *OPERATIONS, "--threads", "1",
                                     "--report", report), stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        # The three bad files come first.
        wait_for_records(process, report, 8)
    finally:
        stop(process)
    done = manifest(out)
    assert 5 <= len(done) < len(dataset[2])
    for name in done:
        assert (out / name).read_bytes() == (dataset[1] / name).read_bytes(), name
    again = run(dataset[0], out, *OPERATIONS)
    assert f"{40 - len(done)} converted, 3 failed, {len(done)} up to date" in again.stderr
    check_outputs(dataset, out)


IMAGE = b"P6\n1 1\n255\n\x10\x20\x30"


def test_the_input_s_leading_comments_follow_the_header(tmp_path):
    from tarn import batch as module

    source = tmp_path / "in.obj"
    source.write_text("# scanned on Tuesday\n\n#  by hand\nv 0 0 0\n# not kept\nv 1 0 0\n"
                      "v 0 1 0\nf 1 2 3\n")
    for strict in (False, True):
        output = tmp_path / f"out-{strict}.obj"
        assert module.process_file(str(source), str(output), [], None, strict)["error"] is None
        text = output.read_text()
        after_header = "home of the Quon scene\n#  \n# scanned on Tuesday\n#  by hand\n\n"
        assert (after_header in text) != strict
        assert "not kept" not in text


@pytest.fixture
def textured(tmp_path):
    """Two models sharing a library in a folder below them, whose maps name
    an image beside it, one outside IN, one by an absolute path that stands
    only beside the library, and one that is missing."""
    source, outside = tmp_path / "data" / "in", tmp_path / "data" / "shared"
    (source / "set" / "mats").mkdir(parents=True)
    outside.mkdir()
    (source / "set" / "mats" / "wood.ppm").write_bytes(IMAGE)
    (source / "set" / "mats" / "bare.ppm").write_bytes(IMAGE + b"\x01")
    (outside / "far.ppm").write_bytes(IMAGE + b"\x02")
    (source / "set" / "mats" / "m.mtl").write_text(
        "newmtl wood\nmap_Kd -s 2 2 1 wood.ppm\nmap_Ks ..\\..\\..\\shared\\far.ppm\n"
        "newmtl other\nmap_Kd /nowhere/bare.ppm\nbump lost.ppm\n")
    for name in ("one", "two"):
        (source / "set" / f"{name}.obj").write_text(
            "mtllib mats/m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl wood\nf 1/1 2/1 3/1\n"
            "usemtl other\nf 1/1 3/1 2/1\n")
    return source, outside


def maps_of(path):
    import tarn

    model = tarn.read(path)
    return {(material.name, name): (getattr(material, name).file,
                                    model.texture_map_path(index, name))
            for index, material in enumerate(model.materials) for name in tarn._MAPS
            if getattr(material, name) is not None}


@pytest.mark.parametrize("how", ["copy", "link", "relative", "original", "none"])
def test_textures_go_with_the_models(how, textured, tmp_path):
    source, outside = textured
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    arguments = [] if how == "copy" else ["--textures", how]
    done = run(source, out, "--report", report, *arguments)
    assert "2 converted, 0 failed" in done.stderr, done.stderr
    lost = source / "set/mats/lost.ppm"
    for record in records(report).values():
        assert record["warnings"] == [] if how == "none" else [
            f"texture lost.ppm of material other: no image at {lost}"]
    images = {
        ("wood", "diffuse_map"): source / "set/mats/wood.ppm",
        ("wood", "specular_map"): outside / "far.ppm",
        ("other", "diffuse_map"): source / "set/mats/bare.ppm",
    }
    as_written = {
        ("wood", "diffuse_map"): "wood.ppm",
        ("wood", "specular_map"): "..\\..\\..\\shared\\far.ppm",
        ("other", "diffuse_map"): "/nowhere/bare.ppm",
    }
    placed = {
        ("wood", "diffuse_map"): out / "set/mats/wood.ppm",
        ("wood", "specular_map"): out / str(outside / "far.ppm").lstrip("/"),
        ("other", "diffuse_map"): out / "set/mats/bare.ppm",
    }
    for name in ("one", "two"):
        maps = maps_of(out / "set" / f"{name}.obj")
        assert maps[("other", "bump_map")][0] == "lost.ppm"
        for key, image in images.items():
            file, found = maps[key]
            if how == "none":
                assert file == as_written[key]
            elif how == "original":
                assert file == found == str(image)
            elif how == "relative":
                assert not os.path.isabs(file) and pathlib.Path(found).resolve() == image
            else:
                assert pathlib.Path(found).resolve() == placed[key].resolve()
                assert os.path.islink(placed[key]) == (how == "link")
                assert placed[key].read_bytes() == image.read_bytes()
    library = (out / "set/one.mtl").read_text()
    assert "map_Kd -s 2 2 1 " in library
    if how == "copy":
        assert "mats/wood.ppm" in library
    if how in ("relative", "original", "none"):
        assert sorted(path.name for path in out.rglob("*.ppm")) == []
    else:
        assert sorted(path.name for path in out.rglob("*.ppm*")) == [
            "bare.ppm", "far.ppm", "wood.ppm"]


def test_an_image_shared_by_models_is_placed_once(tmp_path):
    """Models converted at once on threads share one whole copy of their
    image, left in place by a later run until the image changes."""
    from concurrent.futures import ThreadPoolExecutor

    from tarn import batch as module

    source, out = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    image = source / "wood.ppm"
    image.write_bytes(IMAGE)
    (source / "m.mtl").write_text("newmtl wood\nmap_Kd wood.ppm\n")
    for index in range(16):
        (source / f"{index}.obj").write_text(
            "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl wood\nf 1/1 2/1 3/1\n")

    def convert(index):
        return module.process_file(str(source / f"{index}.obj"), str(out / f"{index}.obj"), [],
                                   None, False, "copy", (str(source), str(out)))

    with ThreadPoolExecutor(8) as threads:
        assert {record["status"] for record in threads.map(convert, range(16))} == {"converted"}
    target = out / "wood.ppm"
    assert target.read_bytes() == IMAGE
    assert [path.name for path in out.iterdir() if not path.name.endswith((".obj", ".mtl"))] == [
        "wood.ppm"]
    placed = target.stat().st_ino
    assert [str(image), len(IMAGE)] == convert(0)["sources"][-1][:2]
    assert target.stat().st_ino == placed
    image.write_bytes(IMAGE + b"\x01")
    convert(0)
    assert target.read_bytes() == IMAGE + b"\x01"


def glb_document(path):
    """The JSON chunk of a .glb, after checking its 12-byte header and the
    chunk's own header."""
    data = path.read_bytes()
    magic, version, length = data[:4], int.from_bytes(data[4:8], "little"), int.from_bytes(
        data[8:12], "little")
    assert (magic, version, length) == (b"glTF", 2, len(data)), path
    size, kind = int.from_bytes(data[12:16], "little"), data[16:20]
    assert kind == b"JSON", path
    return json.loads(data[20:20 + size])


def triangles_of(document):
    accessors = document["accessors"]
    return sum(accessors[primitive["indices"]]["count"] // 3
               for mesh in document["meshes"] for primitive in mesh["primitives"])


def test_a_dataset_written_as_gltf(textured, tmp_path):
    source, _ = textured
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    done = run(source, out, "--format", "glb", "--report", report)
    assert "2 converted, 0 failed, 0 up to date" in done.stderr, done.stderr
    lines = records(report)
    assert sorted(lines) == ["one.obj", "two.obj"]
    for name, record in lines.items():
        output = out / "set" / name.replace(".obj", ".glb")
        assert record["output"] == str(output) and record["counts"]["triangles"] == 2
        document = glb_document(output)
        assert triangles_of(document) == 2
        # The images are inside: none is a file, and none stands beside it.
        assert document["images"] and all("uri" not in image for image in document["images"])
        reference = tmp_path / "tool" / output.name
        reference.parent.mkdir(exist_ok=True)
        subprocess.run([TOOL, "convert", record["input"], reference], check=True,
                       capture_output=True)
        assert output.read_bytes() == reference.read_bytes()
    assert sorted(str(path.relative_to(out)) for path in out.rglob("*")
                  if path.is_file()) == [".tarn-batch.jsonl", "set/one.glb", "set/two.glb"]
    assert manifest(out) == {"set/one.glb", "set/two.glb"}

    steps = [
        (["--format", "glb"], lambda: None, "0 converted, 0 failed, 2 up to date"),
        (["--format", "gltf"], lambda: None, "2 converted, 0 failed, 0 up to date"),
        (["--format", "gltf"], lambda: None, "0 converted, 0 failed, 2 up to date"),
        # A .gltf's buffer belongs to it.
        (["--format", "gltf"], lambda: (out / "set/one.bin").write_bytes(b""),
         "1 converted, 0 failed, 1 up to date"),
        (["--format", "gltf"], lambda: None, "0 converted, 0 failed, 2 up to date"),
        ([], lambda: None, "2 converted, 0 failed, 0 up to date"),
    ]
    for extra, change, expected in steps:
        change()
        done = run(source, out, *extra, "--report", report)
        assert expected in done.stderr, (extra, done.stderr)
    assert manifest(out) == {"set/one.obj", "set/two.obj", "set/one.glb", "set/two.glb",
                             "set/one.gltf", "set/two.gltf"}
    for name in ("one", "two"):
        document = json.loads((out / "set" / f"{name}.gltf").read_text())
        assert triangles_of(document) == 2
        uris = [item["uri"] for key in ("buffers", "images") for item in document[key]]
        assert f"{name}.bin" in uris
        assert all((out / "set" / uri).is_file() for uri in uris)


def test_two_listed_files_with_one_glb(tmp_path):
    for name in ("a.obj", "a.OBJ"):
        (tmp_path / name).write_bytes(grid(3, 0))
    listing = tmp_path / "list.txt"
    listing.write_text("a.obj\na.OBJ\n")
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    done = run(listing, out, "--format", "glb", "--report", report)
    assert done.returncode == 1 and "1 converted, 1 failed" in done.stderr, done.stderr
    lines = {record["input"]: record for record in lines_of(report)[0]}
    assert lines[str(tmp_path / "a.OBJ")]["error"] == (
        f"{tmp_path / 'a.OBJ'} would be written to {out / 'a.glb'}, which is the output of "
        f"{tmp_path / 'a.obj'}")
    assert triangles_of(glb_document(out / "a.glb")) == 2 * 2 * 2


class Recording:
    """A cluster of `threads` worker threads as run_batch sees one: it
    keeps every task given it, with how many files had been listed then,
    and finishes the oldest only when run_batch waits for one."""

    def __init__(self, module, threads, listed):
        self.files_per_task = module.FILES_PER_TASK
        self.in_flight_per_thread = module.IN_FLIGHT_PER_THREAD
        self.read_threads = 1
        self.threads, self.listed = threads, listed
        self.tasks, self.running, self.most = [], [], 0

    def submit(self, function, group, *arguments):
        future = object()
        self.tasks.append((self.listed[0], self.threads, group))
        self.running.append((future, [
            {"input": input, "output": output, "status": "converted", "counts": None,
             "warnings": [], "error": None, "seconds": 0.0, "worker": None}
            for input, output in group]))
        self.most = max(self.most, len(self.running))
        return future

    def count(self):
        return len(self.running)

    def finished(self, block):
        return [self.running.pop(0)] if block and self.running else []

    def connected(self):
        return True


def batch_on(pool, sizes, tmp_path, listed):
    """run_batch of files of these sizes on pool; the files are listed one
    at a time, counted in listed[0]."""
    from tarn import batch as module

    paths = []
    for i, size in enumerate(sizes):
        paths.append(tmp_path / f"m{i:04}.obj")
        with open(paths[-1], "wb") as file:
            file.truncate(size)

    def pairs():
        for path in paths:
            listed[0] += 1
            yield str(path), str(tmp_path / "out" / path.name), None

    summary = module.run_batch(pool, pairs(), [], None, False, True, None, module._Silent())
    assert summary.converted == len(sizes)
    return [str(path) for path in paths]


def test_tasks_go_while_files_are_listed_grouped_by_size(tmp_path):
    """On a cluster, the first task goes before the listing ends; a task
    holds files up to its size or count, each file once, the largest waiting
    first; and once all are listed, what is left is cut small enough that
    every worker thread gets a share of the end."""
    from tarn import batch as module

    rng = np.random.default_rng(4)
    # Mostly small files, a few large ones, met anywhere in the listing.
    sizes = [int(size) for size in rng.integers(1_000, 200_000, 900)]
    for i in rng.choice(900, 12, replace=False):
        sizes[i] = 6 << 20
    listed = [0]
    pool = Recording(module, 4, listed)
    paths = batch_on(pool, sizes, tmp_path, listed)
    assert pool.tasks[0][0] < module.WAITING_PER_THREAD * pool.threads
    size_of = dict(zip(paths, sizes))
    assert sorted(input for _, _, group in pool.tasks for input, _ in group) == paths
    for _, _, group in pool.tasks:
        costs = [module._cost(size_of[input]) for input, _ in group]
        assert len(group) <= module.FILES_PER_TASK
        assert len(group) == 1 or sum(costs) <= module.TASK_BYTES
        assert costs == sorted(costs, reverse=True)
    end = [group for seen, _, group in pool.tasks if seen == len(paths)]
    left = sum(module._cost(size_of[input]) for group in end for input, _ in group)
    assert len(end) >= 2 * pool.threads
    assert all(sum(module._cost(size_of[input]) for input, _ in group) <= left / pool.threads
               for group in end)


def test_workers_that_join_get_work(tmp_path):
    """Tasks out follow the cluster's size while the batch runs."""
    from tarn import batch as module

    listed = [0]
    pool = Recording(module, 1, listed)
    submit = pool.submit

    def growing(*arguments):
        if len(pool.tasks) == 20:
            pool.threads = 8
        return submit(*arguments)

    pool.submit = growing
    batch_on(pool, [8 << 20] * 200, tmp_path, listed)
    assert pool.most == 8 * module.IN_FLIGHT_PER_THREAD
    # One file a task: each is a task's size on its own.
    assert all(len(group) == 1 for _, _, group in pool.tasks)


@pytest.mark.parametrize("textures, named", [
    (None, "sub/wood.ppm"),  # the default: copied, as the batch's
    ("copy", "sub/wood.ppm"),
    ("link", "sub/wood.ppm"),
    ("relative", "../../in/sub/wood.ppm"),
    ("original", "{source}/sub/wood.ppm"),
])
def test_convert_places_the_images_as_the_batch_does(tmp_path, textures, named):
    """tarn.batch.convert() writes a model into another folder with the
    batch's texture modes: the library it writes names an image that is
    there, as the input's library named it only when it is copied or
    linked beside the output."""
    from tarn import batch as module

    source, out = tmp_path / "in", tmp_path / "out" / "deep"
    (source / "sub").mkdir(parents=True)
    out.mkdir(parents=True)
    (source / "sub" / "wood.ppm").write_bytes(IMAGE)
    (source / "m.mtl").write_text("newmtl wood\nmap_Kd sub/wood.ppm\n")
    (source / "m.obj").write_text(
        "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl wood\nf 1/1 2/1 3/1\n")
    warnings = []
    options = {} if textures is None else {"textures": textures}
    module.convert(str(source / "m.obj"), str(out / "m.obj"), on_warning=warnings.append,
                   **options)
    assert warnings == []
    library = (out / "m.mtl").read_text()
    assert f"map_Kd {named.format(source=source)}\n" in library, library
    assert (out / named.format(source=source)).read_bytes() == IMAGE
    assert (out / "sub" / "wood.ppm").is_symlink() == (textures == "link")
    assert (out / "sub").exists() == (textures in (None, "copy", "link"))


def test_convert_keeps_texture_paths_or_refuses_an_unknown_mode(tmp_path):
    from tarn import batch as module

    (tmp_path / "m.mtl").write_text("newmtl wood\nmap_Kd sub/wood.ppm\n")
    (tmp_path / "m.obj").write_text("mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    (tmp_path / "out").mkdir()
    with pytest.raises(ValueError, match="textures: expected one of copy, link"):
        module.convert(str(tmp_path / "m.obj"), str(tmp_path / "out" / "m.obj"),
                       textures="move")
    assert not (tmp_path / "out" / "m.obj").exists()
    module.convert(str(tmp_path / "m.obj"), str(tmp_path / "out" / "m.obj"), textures="none")
    assert "map_Kd sub/wood.ppm\n" in (tmp_path / "out" / "m.mtl").read_text()


def test_a_task_places_its_outputs_in_groups_and_fails_those_it_could_not_place(
        tmp_path, monkeypatch):
    """A task's outputs appear only when their group is committed; one that
    can't be put in place fails with the library's message, and no other
    record takes its failure, though a file before it in its group never
    reached the writer and the groups are committed while the next is
    written."""
    from tarn import _tarn
    from tarn import batch as module

    source, out = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    (source / "a.obj").write_bytes(grid(4, 0, material=True))
    (source / "sheet.mtl").write_text("newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n")
    (source / "b.obj").write_bytes(BAD["bad/index.obj"][0])
    (source / "c.obj").write_bytes(grid(4, 1))
    jobs = [(str(source / f"{name}.obj"), str(out / name / f"{name}.obj")) for name in "bca"]
    unplaced = []

    class Watched(_tarn.WriteGroup):
        def commit(self):
            unplaced.append(not any(out.rglob("*.obj")))
            if (out / "c").exists():
                os.rmdir(out / "c")
            return super().commit()

    monkeypatch.setattr(module._tarn, "WriteGroup", Watched)
    monkeypatch.setattr(module, "FILES_PER_GROUP", 2)
    records = module.process_files(jobs, [], None, False, "none", None)
    assert unplaced[0]
    assert [record["status"] for record in records] == ["failed", "failed", "converted"]
    assert records[0]["error"] == f"{source / 'b.obj'}:3: face names position 9, the file has 2"
    assert records[1]["error"].startswith(f"can't write \"{out / 'c' / 'c.obj'}\": ")
    assert "sources" not in records[1] and records[1]["counts"] is None
    written = out / "a" / "a.obj"
    assert records[2]["written"] == [written.stat().st_size, written.stat().st_mtime_ns]
    assert sorted(path.name for path in (out / "a").iterdir()) == ["a.mtl", "a.obj"]
