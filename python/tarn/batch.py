"""Converts a whole dataset of OBJ models on all cores or on a dask cluster.

    python3 -m tarn.batch IN OUT [operations] [--scheduler ADDRESS]
                          [--timeout SECONDS] [--workers N] [--threads N]
                          [--textures copy|link|relative|original|none]
                          [--format obj|glb|gltf]
                          [--report FILE] [--force]

IN is a folder (every ``*.obj`` under it, leaving out OUT if it lies inside)
or a text file of paths, one a line (relative ones taken from the file's
folder); OUT receives the same tree. A listed file whose output is already
that of a file listed earlier fails. The operations are those of ``tarn
convert``, applied in the order given, and each output is byte for byte what
``tarn convert`` writes for its input, but for texture paths that had to be
rewritten to reach the images placed in OUT. With ``--format glb`` or
``gltf`` each output is glTF 2.0 instead, named with that ending
(``a.obj`` gives ``a.glb``); a ``.gltf``'s buffer and images beside it
belong to it.

OUT keeps a manifest of what made each output (its input's and libraries'
sizes and times, the operations, the library's build); an output is up to
date only while all of that is unchanged.

The exit status is 0 when every file was converted or up to date, 1 when any
file failed, 2 for a bad command line, and 3 when the connection to the
scheduler was lost (after ``--timeout`` seconds of trying to reconnect) and
some files were not processed: the report lists them as "not processed",
and running the batch again converts them.
"""

from __future__ import annotations

import argparse
import urllib.parse
import hashlib
import heapq
import json
import logging
import math
import os
import queue
import sys
import threading
import time
from concurrent.futures import CancelledError, ThreadPoolExecutor
from typing import Dict, Iterator, List, Optional, Sequence, Tuple

import tarn
from tarn import _tarn

# How many files wait to be sent per worker thread; the largest of them goes
# first, so that a big file met late doesn't keep the others waiting at the
# end.
WAITING_PER_THREAD = 16

# On a cluster, files go several to a task, chosen by size, so that the
# scheduler's cost per task is paid once for them: a task takes files up to
# TASK_BYTES, counting FILE_BYTES more for each (what a file costs whatever
# its size: opening, syncing, replacing), and never more than FILES_PER_TASK
# of them. Near the end the tasks get smaller, so that every worker finishes
# at about the same time.
TASK_BYTES = 8 << 20
FILE_BYTES = 256 << 10
FILES_PER_TASK = 32

# How many tasks are out per worker thread on a cluster: enough to keep every
# worker busy while results come back, few enough that a million files never
# become a million futures.
IN_FLIGHT_PER_THREAD = 4

MANIFEST = ".tarn-batch.jsonl"
TEXTURES = ("copy", "link", "relative", "original", "none")
FORMATS = ("obj", "glb", "gltf")

EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_LOST = 3

_WRITE_WORDS = {
    "none": tarn.Mode.NONE,
    "flat": tarn.Mode.FLAT,
    "smooth": tarn.Mode.SMOOTH,
    "texture": tarn.Mode.TEXTURE,
    "material": tarn.Mode.MATERIAL,
}


# ---- operations -----------------------------------------------------------


def _float(text: str) -> Optional[float]:
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def _seconds(text: str) -> float:
    value = _float(text)
    if value is None or value <= 0:
        raise argparse.ArgumentTypeError(f"expected a number of seconds above 0, got '{text}'")
    return value


def _checked(name: str):
    """The argparse type of an operation's value: the text itself, once the
    library has found that it fits."""

    def check(text: str) -> str:
        reason = _tarn.check_operation(name, text)
        if reason:
            raise argparse.ArgumentTypeError(reason)
        return text

    return check


def parse_write(text: str) -> int:
    """The mode of a ``--write`` list such as ``smooth,texture,material``."""
    mode, reason = _tarn.parse_write(text)
    if mode is None:
        raise argparse.ArgumentTypeError(reason)
    return int(mode)


# (option, value parser or None for a flag, value name, help), as tarn
# convert has them.
OPERATIONS = tuple((name, None if value is None else _checked(name), value, text)
                   for name, value, text in _tarn.operations())


class _Operation(argparse.Action):
    """Appends (option, value) to the shared list, keeping the command line's order."""

    def __call__(self, parser, namespace, values, option_string=None):
        namespace.operations = list(namespace.operations or []) + [(self.dest, values)]


def _value_text(value) -> Optional[str]:
    """An operation's value as the library takes it: the command line's
    text, or numbers given from Python."""
    if value is None or isinstance(value, str):
        return value
    if isinstance(value, (tuple, list)):
        return ",".join(repr(float(part)) for part in value) if value else None
    return repr(float(value))


def _write_list(write: Optional[int]) -> Optional[str]:
    if write is None:
        return None
    names = [name for name, bit in _WRITE_WORDS.items() if bit and write & bit]
    return ",".join(names) or "none"


class _Group:
    """A write group and the number of conversions given it, which is how
    its commit names the conversion of a file it could not place."""

    def __init__(self):
        self.group = _tarn.WriteGroup()
        self.writes = 0


def _convert(model: "tarn.Model", input: str, output: str, operations, write, strict,
             textures: str, roots, warn,
             group: Optional[_Group] = None) -> List[Tuple[str, str, Optional[int], Optional[int]]]:
    """tarn convert's steps after reading, in the library; returns the
    images it placed, each as it stood before the writing. Raises
    ValueError for a step the model can't take, WriteError when a file
    can't be written. With a group, the files written wait for its
    commit."""
    steps = [(name, _value_text(value)) for name, value in operations]
    images = (None, None) if roots is None else tuple(os.fsencode(root) for root in roots)
    ok, error, lines, placed = model._model.convert(
        os.fsencode(input), os.fsencode(output), steps, _write_list(write), bool(strict),
        False, False, _tarn.TEXTURE_MODES[textures], images[0], images[1], roots is not None,
        None if group is None else group.group)
    if group is not None:
        group.writes += 1
    model._changed()
    for line in lines:
        warn(line)
    if not ok:
        raise (ValueError if error.startswith("--") else tarn.WriteError)(error)
    return placed


def convert(
    input: str,
    output: str,
    operations: Sequence[Tuple[str, object]] = (),
    write: Optional[int] = None,
    strict: bool = False,
    on_warning=None,
    textures: str = "copy",
) -> "tarn.Model":
    """Reads input, applies the operations and writes output exactly as
    ``tarn convert --textures TEXTURES`` does; ``write`` is a ``--write``
    mode (None: everything the model holds). ``textures`` is one of the
    batch's ``--textures`` modes, "copy" by default as there: the images
    the written library names are copied beside output at their place in
    input's folder's tree (an older file there is kept, with a warning),
    linked there, named where they are from output's folder ("relative")
    or by their absolute paths ("original"), or left as input's library
    names them ("none"); glTF outputs take no part. Raises OSError or
    ValueError, as reading and writing do, with tarn convert's message when
    the model can't take a step, and ValueError for an unknown mode."""
    if textures not in TEXTURES:
        raise ValueError(f"textures: expected one of {', '.join(TEXTURES)}, got {textures!r}")
    # Each worker is one thread of a cluster that has a worker per core, so
    # a file reads on one thread.
    model = tarn.read(input, strict=strict, on_warning=on_warning, threads=1)
    warn = on_warning if on_warning is not None else (
        lambda line: tarn._warn([line], None, tarn.ProcessWarning))
    obj = not output.lower().endswith((".glb", ".gltf"))
    _convert(model, input, output, operations, write, strict, textures if obj else "none", None,
             warn)
    return model


# ---- one file on a worker ------------------------------------------------


def _stat(path: str) -> List:
    """[path, size, modification time]; None and None for a missing file."""
    try:
        found = os.stat(path)
    except (OSError, ValueError):
        return [path, None, None]
    return [path, found.st_size, found.st_mtime_ns]


def process_file(input, output, operations, write, strict, textures="none", roots=None,
                 group: Optional[_Group] = None, threads: Optional[int] = 1) -> dict:
    """Converts one file on a worker and returns its line of the report.
    A bad file is a record with its message, never an exception. Unless
    textures is "none", the images the output library names are placed in
    OUT (roots: IN's folder and OUT) or named by their absolute paths.
    The record's "sources" are the files it was made from, as they were
    before reading. With a group, the output waits for its commit, and
    the record's "write" is its conversion's number in the group; its
    "written" is for _written to fill once the output is in place.
    threads: those the read may take (one a worker on a cluster; None
    the library's default)."""
    start = time.perf_counter()
    record = {"input": input, "output": output, "status": "converted", "counts": None,
              "warnings": [], "error": None}
    sources = [_stat(input)]
    try:
        os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
        model = tarn.read(input, strict=strict, on_warning=record["warnings"].append,
                          threads=threads)
        folder = os.path.dirname(input)
        sources += [_stat(os.path.join(folder, name)) for name in model.mtllibs]
        obj = not output.lower().endswith((".glb", ".gltf"))
        first = None if group is None else group.writes
        try:
            placed = _convert(model, input, output, operations, write, strict,
                              textures if obj else "none", roots, record["warnings"].append, group)
        finally:
            if group is not None and group.writes != first:
                record["write"] = first
        sources += [[image, size, time] for image, _, size, time in placed]
        record["counts"] = {
            "positions": len(model.positions),
            "triangles": len(model),
            "normals": 0 if model.normals is None else len(model.normals),
            "texcoords": 0 if model.texcoords is None else len(model.texcoords),
            "materials": len(model.materials),
        }
        record["sources"] = sources
        if group is None:
            _written(record)
    except (OSError, ValueError, MemoryError) as error:
        record["status"] = "failed"
        record["error"] = str(error) or type(error).__name__
    record["seconds"] = round(time.perf_counter() - start, 6)
    record["worker"] = _worker_name()
    return record


def _written(record: dict) -> None:
    """Records the output as it was written, with a .gltf's files."""
    output = record["output"]
    record["written"] = _stat(output)[1:]
    if output.lower().endswith(".gltf"):
        record["written"] += [_stat(path) for path in gltf_files(output)]


def gltf_files(output: str) -> List[str]:
    """The files beside a .gltf that it names (its buffer and images)."""
    with open(output, "rb") as text:
        document = json.load(text)
    folder = os.path.dirname(output)
    uris = [item.get("uri", "") for key in ("buffers", "images")
            for item in document.get(key, [])]
    return [os.path.join(folder, urllib.parse.unquote(uri)) for uri in uris
            if uri and not uri.startswith("data:")]


def _commit(group: _Group, records: List[dict]) -> None:
    """Puts the outputs of the records in place, failing those whose
    files could not be; a record of a file that never reached the writer
    has no write in the group."""
    failed = {}
    try:
        for write_number, _, message in group.group.commit():
            failed.setdefault(write_number, message)
    except MemoryError:
        failed = {record.get("write"): "out of memory" for record in records}
    for record in records:
        write_number = record.pop("write", None)
        if record["status"] != "converted":
            continue
        if write_number in failed:
            record.update(status="failed", error=failed[write_number], counts=None)
            record.pop("sources", None)
            continue
        try:
            _written(record)
        except (OSError, ValueError) as error:
            record.update(status="failed", error=str(error) or type(error).__name__,
                          counts=None)
            record.pop("sources", None)


# A task's files are written in groups of at most this many, each group
# synced on a thread of its own while the next is made.
FILES_PER_GROUP = 8


def process_files(jobs, operations, write, strict, textures, roots, threads=1) -> List[dict]:
    """process_file for each (input, output) of one task, the outputs
    written in groups: a group's files are synced together, then put in
    place, while the task goes on with the next, so that it seldom waits
    on the disk. Every record comes back once its output is in place;
    until then the output keeps its old file, and a worker killed on the
    way leaves it as it was."""
    records: List[dict] = []
    committing: Optional[threading.Thread] = None
    for start in range(0, len(jobs), FILES_PER_GROUP):
        group = _Group()
        part = [process_file(input, output, operations, write, strict, textures, roots, group,
                             threads)
                for input, output in jobs[start:start + FILES_PER_GROUP]]
        records += part
        if committing is not None:
            committing.join()
        committing = threading.Thread(target=_commit, args=(group, part),
                                      name="tarn.batch.commit")
        committing.start()
    if committing is not None:
        committing.join()
    return records


def _worker_name() -> str:
    if "distributed" in sys.modules:
        from distributed import get_worker

        try:
            return get_worker().address
        except ValueError:
            pass
    return f"pid {os.getpid()} {threading.current_thread().name}"


# ---- the batch -------------------------------------------------------------


def _outside(relative: str) -> bool:
    return relative == os.pardir or relative.startswith(os.pardir + os.sep)


def _with_ending(path: str, ending: str) -> str:
    return path if ending == ".obj" else os.path.splitext(path)[0] + ending


def input_pairs(source: str, destination: str,
                ending: str = ".obj") -> Iterator[Tuple[str, str, Optional[str]]]:
    """(input, output, earlier) absolute paths, one at a time, in a stable
    order; earlier is the input listed before whose output is the same, or
    None. Outputs take the ending."""
    source = os.path.abspath(source)
    destination = os.path.abspath(destination)
    if os.path.isdir(source):
        # Left out, so that a run never converts what an earlier one wrote. The
        # walk follows no links below IN, so OUT's real path relative to IN's
        # names it among the walk's folders.
        inside = os.path.relpath(os.path.realpath(destination), os.path.realpath(source))
        left_out = None if inside == os.curdir or _outside(inside) else os.path.join(source, inside)
        for folder, folders, files in os.walk(source):
            folders[:] = sorted(name for name in folders if os.path.join(folder, name) != left_out)
            for name in sorted(files):
                if name.endswith(".obj"):
                    path = os.path.join(folder, name)
                    output = os.path.join(destination, os.path.relpath(path, source))
                    yield path, _with_ending(output, ending), None
        return
    root = os.path.dirname(source)
    # The paths under a folder map to distinct outputs; a list's need not.
    first_of = {}
    with open(source, encoding="utf-8", errors="surrogateescape") as listing:
        for line in listing:
            line = line.rstrip("\r\n")
            if not line.strip():
                continue
            path = os.path.normpath(os.path.join(root, line))
            relative = os.path.relpath(path, root)
            if _outside(relative):
                # Outside the list's folder: kept by its own absolute path under OUT.
                relative = path.lstrip(os.sep)
            output = _with_ending(os.path.join(destination, relative), ending)
            # a.obj and a.OBJ both give a.glb; a .gltf's buffer and images
            # take its stem, so they part where the outputs do.
            earlier = first_of.setdefault(output, path)
            yield path, output, None if earlier == path else earlier


def _root(source: str) -> str:
    """The folder whose tree OUT receives."""
    source = os.path.abspath(source)
    return source if os.path.isdir(source) else os.path.dirname(source)


def library_build() -> str:
    """The build of the library that converts: outputs made by another are
    made again."""
    with open(tarn._tarn.__file__, "rb") as module:
        return hashlib.sha256(module.read()).hexdigest()[:16]


class Manifest:
    """What made each output in OUT: a JSON line per output converted,
    appended as its record comes back, so that an output is never listed
    before it was written whole; a torn last line is ignored, and closing
    rewrites the file, one line an output, in one replace."""

    def __init__(self, destination: str, made):
        # made: the signature, or a future of it, asked for only once an
        # entry is there to compare or to add.
        self.destination, self._made = destination, made
        self.path = os.path.join(destination, MANIFEST)
        self.entries: Dict[str, dict] = {}
        self.journal = None
        try:
            with open(self.path, encoding="utf-8", errors="surrogateescape") as lines:
                for line in lines:
                    try:
                        entry = json.loads(line)
                        self.entries[entry["output"]] = entry
                    except (ValueError, KeyError, TypeError):
                        continue
        except FileNotFoundError:
            pass

    @property
    def made(self) -> str:
        return self._made.result() if hasattr(self._made, "result") else self._made

    def up_to_date(self, output: str) -> bool:
        entry = self.entries.get(os.path.relpath(output, self.destination))
        if entry is None or entry.get("made") != self.made:
            return False
        try:
            return (all(_stat(path) == [path, size, time] for path, size, time in entry["sources"])
                    and _stat(output)[1:] == entry["written"][:2]
                    and all(_stat(path) == [path, size, time]
                            for path, size, time in entry["written"][2:]))
        except (TypeError, ValueError):
            return False

    def add(self, record: dict) -> None:
        entry = {"output": os.path.relpath(record["output"], self.destination),
                 "made": self.made, "sources": record["sources"], "written": record["written"]}
        self.entries[entry["output"]] = entry
        if self.journal is None:
            os.makedirs(self.destination, exist_ok=True)
            self.journal = open(self.path, "a", encoding="utf-8", errors="surrogateescape")
        self.journal.write(json.dumps(entry) + "\n")
        self.journal.flush()

    def close(self) -> None:
        if self.journal is None:
            return
        self.journal.close()
        part = f"{self.path}.{os.getpid()}.part"
        with open(part, "w", encoding="utf-8", errors="surrogateescape") as out:
            for entry in self.entries.values():
                out.write(json.dumps(entry) + "\n")
        os.replace(part, self.path)


NOT_PROCESSED = "not processed"


class Summary:
    def __init__(self):
        self.converted = self.failed = self.skipped = self.not_processed = self.warnings = 0
        self.start = time.perf_counter()

    def add(self, record: dict) -> None:
        self.warnings += len(record["warnings"])
        if record["status"] == "converted":
            self.converted += 1
        elif record["status"] == "failed":
            self.failed += 1
        elif record["status"] == NOT_PROCESSED:
            self.not_processed += 1
        else:
            self.skipped += 1

    def record(self) -> dict:
        """The report's last line."""
        return {"status": "summary", "converted": self.converted, "skipped": self.skipped,
                "failed": self.failed, "not_processed": self.not_processed,
                "warnings": self.warnings,
                "seconds": round(time.perf_counter() - self.start, 6)}

    def line(self) -> str:
        seconds = time.perf_counter() - self.start
        done = self.converted + self.failed
        rate = done / seconds if seconds > 0 else 0.0
        lost = f", {self.not_processed} not processed" if self.not_processed else ""
        return (
            f"tarn.batch: {self.converted} converted, {self.failed} failed, "
            f"{self.skipped} up to date{lost}, in {seconds:.2f} s ({rate:.1f} files/s)"
        )

    def exit_status(self) -> int:
        if self.not_processed:
            return EXIT_LOST
        return EXIT_FAILED if self.failed else 0


class Threads:
    """The local default: the threads of this process (the library lets go
    of the GIL while it reads, welds, computes normals and writes)."""

    # Several files a task, as on a cluster: their outputs are synced
    # together.
    files_per_task = FILES_PER_TASK
    # A file waits here in the largest-first order rather than in the
    # executor's queue, which keeps the order it was given: a thread that
    # is done takes the largest file waiting then.
    in_flight_per_thread = 1
    # A large file reads on the cores that the others leave, as tarn
    # convert's does: the library takes more threads only where they pay.
    read_threads = None

    def __init__(self, count: int):
        self.threads = count
        self.executor = ThreadPoolExecutor(count, thread_name_prefix="tarn.batch")
        self.done: "queue.SimpleQueue" = queue.SimpleQueue()
        self.running = 0

    def submit(self, *arguments):
        future = self.executor.submit(*arguments)
        self.running += 1
        future.add_done_callback(self.done.put)
        return future

    def count(self) -> int:
        return self.running

    def finished(self, block: bool) -> List[Tuple[object, object]]:
        """(future, its records or the exception it raised) for every task
        done, waiting for one if block."""
        futures = []
        try:
            if block:
                futures.append(self.done.get())
            while True:
                futures.append(self.done.get_nowait())
        except queue.Empty:
            pass
        self.running -= len(futures)
        return [(future, _outcome(future)) for future in futures]

    def connected(self) -> bool:
        return True

    def close(self) -> None:
        self.executor.shutdown()


def _outcome(future):
    try:
        return future.result()
    except Exception as error:  # noqa: BLE001 (reported by run_batch)
        return error


class Cluster:
    """A dask.distributed client's cluster. The results of the tasks that
    are done come back together, in one request, on a thread of their own,
    so that the batch goes on sending while they come. The cluster's size is
    asked again now and then, so that workers that join during a batch get
    work too."""

    files_per_task = FILES_PER_TASK
    in_flight_per_thread = IN_FLIGHT_PER_THREAD
    read_threads = 1

    def __init__(self, client):
        self.client = client
        self.asked = 0.0
        self.size = 1
        self.running = 0
        self.done: "queue.SimpleQueue" = queue.SimpleQueue()
        self.results: "queue.SimpleQueue" = queue.SimpleQueue()
        self.fetcher = threading.Thread(target=self._fetch, name="tarn.batch.results",
                                        daemon=True)
        self.fetcher.start()

    @property
    def threads(self) -> int:
        if time.monotonic() - self.asked > 1 and self.client.status == "running":
            try:
                workers = self.client.scheduler_info().get("workers", {})
                self.size = sum(worker.get("nthreads", 0) for worker in workers.values()) or 1
            except (OSError, CancelledError):
                pass
            self.asked = time.monotonic()
        return self.size

    def submit(self, *arguments):
        future = self.client.submit(*arguments, pure=False)
        self.running += 1
        future.add_done_callback(self.done.put)
        return future

    def count(self) -> int:
        return self.running

    def _fetch(self) -> None:
        while True:
            futures = [self.done.get()]
            if futures[0] is None:
                return
            try:
                while True:
                    futures.append(self.done.get_nowait())
            except queue.Empty:
                pass
            done = [future for future in futures if future is not None
                    and future.status == "finished"]
            results: Dict[int, object] = {}
            try:
                if done:
                    results = dict(zip(map(id, done), self.client.gather(done)))
            except Exception:  # noqa: BLE001 (one at a time, below)
                pass
            for future in futures:
                if future is None:
                    return
                self.results.put((future, results[id(future)] if id(future) in results
                                  else _outcome(future)))

    def finished(self, block: bool) -> List[Tuple[object, object]]:
        """As Threads.finished."""
        outcomes = []
        try:
            if block:
                outcomes.append(self.results.get())
            while True:
                outcomes.append(self.results.get_nowait())
        except queue.Empty:
            pass
        self.running -= len(outcomes)
        return outcomes

    def connected(self) -> bool:
        # Once the connection drops, dask tries to reconnect for the client's
        # time-out, and closes the client if it can't.
        while self.client.status == "connecting":
            time.sleep(0.05)
        return self.client.status == "running"

    def close(self) -> None:
        # Not waited for: a batch stopped short may leave it fetching until
        # the client closes.
        self.done.put(None)


def _cost(size: Optional[int]) -> int:
    return (size or 0) + FILE_BYTES


def run_batch(pool, pairs, operations, write, strict, force, report, progress,
              textures="none", roots=None, manifest=None) -> Summary:
    """Streams the pairs to the pool (Threads or Cluster) with a bounded
    number in flight and writes each record to report as it comes back,
    and the summary record last. Work starts while the pairs are still
    being listed. Once a cluster's client has lost its scheduler for good,
    the files still to go are recorded as not processed."""
    if isinstance(pool, Cluster):
        from distributed.scheduler import KilledWorker
    else:
        KilledWorker = ()  # noqa: N806

    summary = Summary()
    pending = {}
    waiting: List[Tuple[int, int, str, str]] = []  # a heap, the largest file first
    waiting_cost = 0

    def unfinished(input, output, status, message=None):
        return {"input": input, "output": output, "status": status, "counts": None,
                "warnings": [], "error": message, "seconds": None, "worker": None}

    def failed(input, output, message):
        return unfinished(input, output, "failed", message)

    def finish(future, outcome):
        jobs = pending.pop(id(future))
        if isinstance(outcome, (CancelledError, OSError)):
            # The connection to the scheduler dropped, which cancels every future,
            # or a result can't be fetched without it: the file may or may not
            # have been converted.
            records = [unfinished(input, output, NOT_PROCESSED) for input, output in jobs]
        elif isinstance(outcome, KilledWorker):
            records = [failed(input, output, f"every worker that took it died: {outcome}")
                       for input, output in jobs]
        elif isinstance(outcome, BaseException):  # anything else: these files' fault
            records = [failed(input, output, f"{type(outcome).__name__}: {outcome}")
                       for input, output in jobs]
        else:
            records = outcome
        for record in records:
            made = record.pop("sources", None), record.pop("written", None)
            if manifest is not None and record["status"] == "converted":
                manifest.add(dict(record, sources=made[0], written=made[1]))
            emit(record)
        if hasattr(future, "release"):
            future.release()

    def collect(block):
        for future, outcome in pool.finished(block):
            finish(future, outcome)

    def emit(record):
        summary.add(record)
        if report:
            report.write(json.dumps(record) + "\n")
            report.flush()
        progress.update(1)
        progress.set_postfix(failed=summary.failed, refresh=False)

    def room() -> bool:
        return pool.count() < max(2, pool.in_flight_per_thread * pool.threads)

    def send(listed):
        """Sends the largest waiting file, and on a cluster smaller ones with
        it up to a task's size; once every file is listed, the size is cut
        so that the files left make a task or more for each worker thread."""
        nonlocal waiting_cost
        target = TASK_BYTES if not listed else min(TASK_BYTES, waiting_cost // pool.threads)
        group, group_cost = [], 0
        while waiting and len(group) < pool.files_per_task:
            cost = -waiting[0][0]
            if group and group_cost + cost > target:
                break
            _, _, input, output = heapq.heappop(waiting)
            group.append((input, output))
            group_cost += cost
        waiting_cost -= group_cost
        while not room():
            collect(True)
        if not pool.connected():
            for input, output in group:
                emit(unfinished(input, output, NOT_PROCESSED))
        else:
            future = pool.submit(process_files, group, operations, write, strict, textures,
                                 roots, pool.read_threads)
            pending[id(future)] = group

    # While more files are listed and waiting, they are taken before a task
    # goes, so that the largest of them goes first.
    listing = getattr(pairs, "ready", lambda: False)
    for order, (input, output, earlier) in enumerate(pairs):
        if earlier is not None:
            clash = f"{input} would be written to {output}, which is the output of {earlier}"
            emit(failed(input, output, clash))
            continue
        if not force and manifest is not None and manifest.up_to_date(output):
            emit({"input": input, "output": output, "status": "skipped", "counts": None,
                  "warnings": [], "error": None, "seconds": 0.0, "worker": None})
            continue
        cost = _cost(_stat(input)[1])
        heapq.heappush(waiting, (-cost, order, input, output))
        waiting_cost += cost
        if pending:
            collect(False)
        # A task goes as soon as a worker thread is free for it and it is
        # full; when the waiting files are at their most, it goes anyway.
        while waiting and (len(waiting) >= WAITING_PER_THREAD * pool.threads or (
                room() and not listing() and (waiting_cost >= TASK_BYTES
                                              or len(waiting) >= pool.files_per_task))):
            send(False)
    while waiting:
        send(True)
    while pool.count():
        collect(True)
    if report:
        report.write(json.dumps(summary.record()) + "\n")
        report.flush()
    return summary


# How many listed files the listing may run ahead of the batch.
LISTED_AHEAD = 4096


class _ListedAhead:
    """The pairs, listed on a thread of their own from the moment this is
    made, so that listing a large dataset goes on while the workers start
    and while the first files are sent; at most LISTED_AHEAD wait. A
    failure of the listing is raised where the pairs are taken."""

    _END = object()

    def __init__(self, pairs):
        self.queue: "queue.Queue" = queue.Queue(LISTED_AHEAD)
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._list, args=(pairs,),
                                       name="tarn.batch.listing", daemon=True)
        self.thread.start()

    def _list(self, pairs):
        try:
            for pair in pairs:
                while not self.stopped.is_set():
                    try:
                        self.queue.put(pair, timeout=0.1)
                        break
                    except queue.Full:
                        continue
                if self.stopped.is_set():
                    return
            self.queue.put(self._END)
        except BaseException as error:  # noqa: BLE001 (raised by __iter__)
            self.queue.put(error)

    def __iter__(self):
        while True:
            item = self.queue.get()
            if item is self._END:
                return
            if isinstance(item, BaseException):
                raise item
            yield item

    def ready(self) -> bool:
        """Whether more pairs are listed and waiting to be taken."""
        return not self.queue.empty()

    def close(self):
        self.stopped.set()


def _count(source: str, destination: str, ending: str) -> Optional[int]:
    try:
        return sum(1 for _ in input_pairs(source, destination, ending))
    except OSError:
        return None


class _Silent:
    """The progress bar when standard error is no terminal."""

    def update(self, count):
        pass

    def set_postfix(self, **values):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return False


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m tarn.batch",
        description="Converts every OBJ model of a dataset as tarn convert does, on all "
        "cores or on a dask.distributed cluster.",
        epilog="An output is kept, unless --force, while its input, its libraries and "
        "images, the operations and the library's build are those that made it (OUT's "
        f"{MANIFEST} records them). The exit status is 1 "
        "when any file failed, and 3 when the connection to the scheduler was lost and some "
        "files were not processed (the report lists them; the same command converts them). "
        "Example: python3 -m tarn.batch scans/ meshes/ --weld 0.0001 "
        "--unit-cube --normals 60 --report meshes.jsonl",
    )
    parser.add_argument("input", metavar="IN", help="a folder of *.obj files, or a file of paths")
    parser.add_argument("output", metavar="OUT", help="the folder that receives the same tree")
    operations = parser.add_argument_group("operations, applied in order")
    for name, kind, value, text in OPERATIONS:
        if kind is None:
            operations.add_argument(name, dest=name, nargs=0, action=_Operation, help=text)
        else:
            operations.add_argument(name, dest=name, type=kind, metavar=value,
                                    action=_Operation, help=text)
    parser.add_argument("--write", type=parse_write, metavar="LIST",
                        help="data to write: none, flat, smooth, texture, material, comma-"
                        "separated; without it, everything the model holds")
    parser.add_argument("--strict", action="store_true",
                        help="read the strict dialect only and write as tarnWriteOBJ does")
    parser.add_argument("--textures", choices=TEXTURES, default="copy",
                        help="the images that written libraries name: copied into OUT at "
                        "their place in IN's tree (the default), linked there, named where they "
                        "are by paths from the output's folder (relative, as tarn convert does "
                        "by default) or by their absolute paths (original), or left as the "
                        "library names them; "
                        "for OBJ outputs only")
    parser.add_argument("--format", choices=FORMATS, default="obj",
                        help="what to write: OBJ (the default), or glTF 2.0 as a .glb (its "
                        "images inside, so --textures has nothing to place for it) or a "
                        ".gltf (its buffer and images beside it); each output takes the "
                        "format's ending")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing cluster's scheduler, e.g. tcp://host:8786")
    parser.add_argument("--timeout", type=_seconds, default=30.0, metavar="SECONDS",
                        help="how long to try to reach the scheduler, at the start and after "
                        "losing it (default: 30)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="a local dask cluster of N worker processes (default: no cluster, "
                        "the threads of this process)")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="threads of this process, or of each local worker process with "
                        "--workers (default: one per core; one a worker)")
    parser.add_argument("--report", metavar="FILE", help="a JSON-lines record of every file, "
                        "and a summary last")
    parser.add_argument("--force", action="store_true", help="convert up-to-date files again")
    parser.set_defaults(operations=[])
    return parser


def _signature(args) -> str:
    """The operations and the library's build that make an output."""
    return json.dumps({"operations": args.operations, "write": args.write,
                       "strict": args.strict, "textures": args.textures,
                       "format": args.format,
                       "library": library_build()})


def _cores() -> int:
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (
        os.cpu_count() or 1)


def main(argv: Optional[List[str]] = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers: expected a count of at least 1")
    if args.threads is not None and args.threads < 1:
        parser.error("--threads: expected a count of at least 1")
    if args.workers is not None and args.scheduler:
        parser.error("--workers starts local workers; it can't go with --scheduler")
    if args.threads is not None and args.scheduler:
        parser.error("--threads is for local threads; it can't go with --scheduler")
    if not os.path.exists(args.input):
        parser.error(f"{args.input}: no such folder or file")

    report = None
    cluster = client = pool = manifest = listed = None
    try:
        report = open(args.report, "w", encoding="utf-8") if args.report else None
        listed = _ListedAhead(input_pairs(args.input, args.output, "." + args.format))
        # The library is hashed while the first files are sent: only the
        # manifest's entries need it.
        hashing = ThreadPoolExecutor(1, thread_name_prefix="tarn.batch.hash")
        manifest = Manifest(os.path.abspath(args.output), hashing.submit(_signature, args))
        hashing.shutdown(wait=False)
        if args.scheduler:
            from distributed import Client

            # As quiet as the local cluster's; losing the scheduler, the batch
            # says itself, with what it means for the files.
            logging.getLogger("distributed").setLevel(logging.ERROR)
            logging.getLogger("distributed.client").addFilter(
                lambda record: not record.getMessage().startswith("Failed to reconnect"))
            client = Client(args.scheduler, timeout=args.timeout)
        elif args.workers:
            from distributed import Client, LocalCluster

            cluster = LocalCluster(
                n_workers=args.workers,
                threads_per_worker=args.threads or 1,
                processes=True,
                dashboard_address=None,
                silence_logs=logging.ERROR,
            )
            client = Client(cluster)
        pool = Cluster(client) if client else Threads(args.threads or _cores())
        shown = sys.stderr.isatty()
        if shown:
            from tqdm import tqdm

            # Counting first costs one walk of the names, never a list of them.
            progress = tqdm(total=_count(args.input, args.output, "." + args.format), unit="file",
                            file=sys.stderr)
        else:
            progress = _Silent()
        with progress:
            summary = run_batch(pool, listed, args.operations,
                                args.write, args.strict, args.force, report, progress,
                                args.textures, (_root(args.input), os.path.abspath(args.output)),
                                manifest)
    except OSError as error:
        print(f"tarn.batch: {error}", file=sys.stderr)
        return EXIT_FAILED
    finally:
        if listed is not None:
            listed.close()
        if pool is not None:
            pool.close()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
        if report:
            report.close()
        if manifest is not None:
            manifest.close()
    if summary.not_processed:
        lost = summary.not_processed
        print(f"tarn.batch: lost the connection to the scheduler: {lost} files not processed; run the batch again for them",
              file=sys.stderr)
    print(summary.line(), file=sys.stderr)
    return summary.exit_status()


if __name__ == "__main__":
    # The workers import this module as tarn.batch, not as __main__.
    from tarn import batch

    sys.exit(batch.main())
