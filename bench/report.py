#!/usr/bin/python3
"""report.py: turns the benchmark's JSON into the README's table and plot.

usage: report.py [READ_JSON] [--weld JSON] [--write JSON] [--normals JSON]
                 [--draw JSON] [--readme README.md] [--plot PNG] [--threads-plot PNG]
                 [--onecore JSON] [--onecore-plot PNG]

READ_JSON is what tarn_read_bench --json writes; the others are the Google
Benchmark JSON files (--benchmark_out) of weld_bench, write_bench,
normals_bench and draw_bench. Each gives ratios of two timings taken in the same run.

With --readme, the table replaces what stands between the lines
"<!-- bench:begin -->" and "<!-- bench:end -->"; without it the table is
printed. The table of the strict reading on 1, 2, 4, 8 and all threads
goes between "<!-- bench-threads:begin -->" and "<!-- bench-threads:end -->"
likewise. With --plot, a bar chart of the read times relative to
tinyobjloader is written; with --threads-plot, a plot of speed against
threads.

--onecore takes what tarn_read_bench --onecore --json writes: its table
goes between "<!-- bench-onecore:begin -->" and "<!-- bench-onecore:end -->",
and --onecore-plot draws each reader's one-core time relative to
tinyobjloader's. Either JSON may be given alone; then only its sections
are rewritten.
"""

import argparse
import json
import os
import sys

PEERS = ["tinyobjloader", "assimp", "read", "from_chars", "fast_float"]
LABELS = {
    "tinyobjloader": "tinyobjloader",
    "assimp": "assimp",
    "read": "read file",
    "from_chars": "from_chars all",
    "fast_float": "fast_float all",
}
BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"
THREADS_BEGIN, THREADS_END = "<!-- bench-threads:begin -->", "<!-- bench-threads:end -->"
THREADS = [("tarn-t1", "1"), ("tarn-t2", "2"), ("tarn-t4", "4"), ("tarn-t8", "8"),
           ("tarn-tall", "all")]
READINGS = [("strict", ""), ("real-file", "real-")]
ONECORE_BEGIN, ONECORE_END = "<!-- bench-onecore:begin -->", "<!-- bench-onecore:end -->"
ONECORE_READERS = [("tinyobjloader", "tinyobjloader"), ("assimp", "assimp"),
                   ("tarn-strict", "tarn strict"), ("tarn-real", "tarn real-file")]


def thread_readers(prefix):
    return [(reader.replace("tarn-", "tarn-" + prefix), label) for reader, label in THREADS]


def peak_over_arrays(data, f, reader):
    """A reader's peak memory over what the model's arrays and the read
    buffer take, as a cell."""
    return "%.2f" % (f["readers"][reader]["peak_mib"]
                     / (f["arrays_mib"] + data.get("buffer_mib", 1.0)))


def read_table(data):
    lines = [
        "| file | MB | tarn ms | tarn MB/s | tarn ÷ tinyobjloader | tarn ÷ assimp "
        "| tarn ÷ read file | tarn ÷ from_chars all | tarn ÷ fast_float all "
        "| tarn peak ÷ (arrays + buffer) | tinyobjloader peak ÷ file | assimp peak ÷ file "
        "| real-file mode ÷ strict | real-file peak ÷ strict peak |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for f in data["files"]:
        r = f["readers"]
        tarn = r["tarn"]["seconds"]
        mib = f["megabytes"] * 1e6 / 2**20
        cells = [
            f["file"],
            "%.1f" % f["megabytes"],
            "%.1f" % (tarn * 1e3),
            "%.0f" % (f["megabytes"] / tarn),
        ]
        cells += ["%.3f" % (tarn / r[p]["seconds"]) for p in PEERS]
        cells.append(peak_over_arrays(data, f, "tarn"))
        cells.append("%.2f" % (r["tinyobjloader"]["peak_mib"] / mib))
        cells.append("%.2f" % (r["assimp"]["peak_mib"] / mib))
        real = r.get("tarn-real")
        cells.append("%.3f" % (real["seconds"] / tarn) if real else "")
        cells.append("%.2f" % (real["peak_mib"] / r["tarn"]["peak_mib"]) if real else "")
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def thread_table(data):
    lines = [
        "| file | MB | reading | threads | ms | MB/s | ÷ tinyobjloader | ÷ one thread "
        "| peak ÷ (arrays + buffer) |",
        "|---|---:|---|---:|---:|---:|---:|---:|---:|",
    ]
    for f in data["files"]:
        r = f["readers"]
        for reading, prefix in READINGS:
            series = thread_readers(prefix)
            if series[0][0] not in r:
                continue
            one = r[series[0][0]]["seconds"]
            for reader, label in series:
                t = r[reader]["seconds"]
                lines.append("| " + " | ".join([
                    f["file"], "%.1f" % f["megabytes"], reading, label, "%.1f" % (t * 1e3),
                    "%.0f" % (f["megabytes"] / t), "%.3f" % (t / r["tinyobjloader"]["seconds"]),
                    "%.3f" % (t / one),
                    peak_over_arrays(data, f, reader),
                ]) + " |")
    return lines


def onecore_table(data):
    lines = [
        "| file | MB | triangles | reader | ms | ÷ tinyobjloader | instructions ÷ byte "
        "| peak bytes ÷ triangle | arrays bytes ÷ triangle |",
        "|---|---:|---:|---|---:|---:|---:|---:|---:|",
    ]
    for f in data["files"]:
        r = f["readers"]
        tiny = r.get("tinyobjloader")
        bytes_ = f["megabytes"] * 1e6
        triangles = f["triangles"]
        for reader, label in ONECORE_READERS:
            if reader not in r:
                lines.append("| %s | %.1f | %d | %s | failed | | | | |"
                             % (f["file"], f["megabytes"], triangles, label))
                continue
            x = r[reader]
            cells = [f["file"], "%.1f" % f["megabytes"], "%d" % triangles, label,
                     "%.1f" % (x["seconds"] * 1e3),
                     "%.3f" % (x["seconds"] / tiny["seconds"]) if tiny else "",
                     "%.1f" % (x["instructions"] / bytes_) if "instructions" in x
                     else "" if f["counted"] else "not counted",
                     "%.1f" % (x["peak_bytes"] / triangles) if triangles else "",
                     "%.1f" % (x["arrays_bytes"] / triangles)
                     if triangles and "arrays_bytes" in x else ""]
            lines.append("| " + " | ".join(cells) + " |")
    counted = [f["file"] for f in data["files"] if f["counted"]]
    lines += ["", "One CPU (%d), one thread, medians of %d runs; instructions counted under "
              "callgrind on %s." % (data["cpu"], data["runs"],
                                    ", ".join(counted) if counted else "no file")]
    return lines


def replace_section(text, begin, end, lines, name):
    if begin not in text or end not in text:
        sys.exit("report.py: %s has no %s ... %s section" % (name, begin, end))
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    return head + begin + "\n" + "\n".join(lines) + "\n" + end + tail


def gbench_times(path):
    """Real time in ms by benchmark name; the median when there are repetitions."""
    with open(path) as f:
        data = json.load(f)
    times = {}
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).replace("/iterations:1", "").replace("/real_time", "")
        if b.get("run_type") == "aggregate" or name not in times:
            times[name] = b["real_time"] * scale[b["time_unit"]]
    return times


def weld_rows(times):
    rows = []
    for kind in ("soup", "scattered"):
        tarn = {n: times.get("weld/tarn_%s/%d" % (kind, n)) for n in (100000, 1000000)}
        scan = {n: times.get("weld/scan_%s/%d" % (kind, n)) for n in (10000, 100000)}
        if None in tarn.values() or None in scan.values():
            continue
        rows.append(("tarnMergeVectors, %s: time(1,000,000) ÷ time(100,000)" % kind,
                     tarn[1000000] / tarn[100000], "≤ 12"))
        # The scan grows by the factor it showed from 10,000 to 100,000.
        scan_million = scan[100000] * (scan[100000] / scan[10000])
        rows.append(("tarnMergeVectors ÷ linear scan at 1,000,000, %s (scan extrapolated)" % kind,
                     tarn[1000000] / scan_million, "≤ 0.001"))
    return rows


def write_rows(times):
    rows = []
    for suffix, where in (("", "to a file"), ("ToDevNull", "to /dev/null")):
        tarn, ref = times.get("BM_TarnWriteOBJ" + suffix), times.get("BM_FprintfWriteOBJ" + suffix)
        if tarn and ref:
            rows.append(("tarnWriteOBJ ÷ fprintf writer, same bytes, %s" % where, tarn / ref, "≤ 0.3"))
    return rows


def normals_rows(times):
    normals, read = times.get("BM_FaceAndVertexNormals"), times.get("BM_ReadOBJ")
    if not normals or not read:
        return []
    return [("tarnFaceNormals + tarnVertexNormals, 1,000,000 triangles: %.0f ms; ÷ reading the model"
             % normals, normals / read, "")]


def draw_rows(times):
    draw, replay, make = times.get("BM_Draw"), times.get("BM_CallList"), times.get("BM_MakeList")
    if not draw or not replay:
        return []
    rows = [("tarnMakeList replay ÷ tarnDraw, 1,000,000 triangles, Mesa under Xvfb", replay / draw, "")]
    if make:
        rows.append(("tarnMakeList (compiling once) ÷ tarnDraw", make / draw, ""))
    return rows


def extra_table(rows):
    if not rows:
        return []
    lines = ["", "| measured side by side | ratio | target |", "|---|---:|---:|"]
    for name, ratio, target in rows:
        verdict = target
        if target:
            bound = float(target.split()[-1])
            verdict += " " + ("met" if ratio <= bound else "missed")
        lines.append("| %s | %.3g | %s |" % (name, ratio, verdict))
    return lines


def plot(data, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    files = [f["file"].replace(".obj", "") for f in data["files"]]
    readers = ["tarn", "read", "from_chars", "fast_float", "assimp"]
    width = 0.8 / len(readers)
    fig, ax = plt.subplots(figsize=(8, 4))
    for i, reader in enumerate(readers):
        values = [
            f["readers"][reader]["seconds"] / f["readers"]["tinyobjloader"]["seconds"]
            for f in data["files"]
        ]
        ax.bar(
            [x + (i - (len(readers) - 1) / 2) * width for x in range(len(files))],
            values,
            width,
            label="tarn" if reader == "tarn" else LABELS[reader],
        )
    ax.axhline(1.0, color="black", linewidth=0.8)
    ax.axhline(0.17, color="grey", linewidth=0.8, linestyle="--", label="0.17 target")
    ax.set_xticks(range(len(files)))
    ax.set_xticklabels(files)
    ax.set_ylabel("time ÷ tinyobjloader's time")
    ax.set_title("Reading OBJ files, medians of %d runs in one session" % data["runs"])
    ax.legend(fontsize="small", ncol=3)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def plot_threads(data, path, cores):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # "all" sits at the number of cores the run could use.
    counts = [1, 2, 4, 8, cores]
    fig, ax = plt.subplots(figsize=(8, 4.5))
    for i, f in enumerate(data["files"]):
        for reading, prefix in READINGS:
            series = thread_readers(prefix)
            if series[0][0] not in f["readers"]:
                continue
            speeds = [f["megabytes"] / f["readers"][reader]["seconds"] for reader, _ in series]
            ax.plot(counts, speeds, marker="o" if prefix else "s", color="C%d" % i,
                    linestyle="-" if prefix else "--",
                    label="%s, %s" % (f["file"].replace(".obj", ""), reading))
    ax.set_xscale("log", base=2)
    ax.set_xticks(counts)
    ax.set_xticklabels(["1", "2", "4", "8", "all (%d)" % cores])
    ax.set_xlabel("threads")
    ax.set_ylabel("MB/s")
    ax.set_ylim(bottom=0)
    ax.set_title("Reading on several threads, medians of %d runs in one session"
                 % data["runs"])
    ax.grid(True, linewidth=0.3)
    ax.legend(fontsize="small", ncol=2)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def plot_onecore(data, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    files = [f["file"].replace(".obj", "") for f in data["files"]]
    readers = [(reader, label) for reader, label in ONECORE_READERS if reader != "tinyobjloader"]
    width = 0.8 / len(readers)
    fig, ax = plt.subplots(figsize=(9, 4))
    highest = 1.0
    for i, (reader, label) in enumerate(readers):
        xs, values = [], []
        for x, f in enumerate(data["files"]):
            r = f["readers"]
            if reader in r and "tinyobjloader" in r:
                xs.append(x + (i - (len(readers) - 1) / 2) * width)
                values.append(r[reader]["seconds"] / r["tinyobjloader"]["seconds"])
        ax.bar(xs, values, width, label=label)
        highest = max([highest] + values)
    ax.axhline(1.0, color="black", linewidth=0.8, label="tinyobjloader")
    ax.set_ylim(0, highest * 1.25)
    ax.set_xticks(range(len(files)))
    ax.set_xticklabels(files, fontsize="small")
    ax.set_ylabel("time ÷ tinyobjloader's time")
    ax.set_title("Reading OBJ files on one core, medians of %d runs in one session"
                 % data["runs"])
    ax.legend(fontsize="small", ncol=4, loc="upper center")
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("read_json", nargs="?")
    parser.add_argument("--weld")
    parser.add_argument("--write")
    parser.add_argument("--normals")
    parser.add_argument("--draw")
    parser.add_argument("--readme")
    parser.add_argument("--plot")
    parser.add_argument("--threads-plot")
    parser.add_argument("--onecore")
    parser.add_argument("--onecore-plot")
    parser.add_argument("--cores", type=int, default=len(os.sched_getaffinity(0)),
                        help="cores the run could use, where the plot puts 'all'")
    args = parser.parse_args()
    if not args.read_json and not args.onecore:
        parser.error("give READ_JSON, --onecore JSON or both")
    text = None
    if args.readme:
        with open(args.readme) as f:
            text = f.read()
    printed = []
    if args.read_json:
        with open(args.read_json) as f:
            data = json.load(f)
        rows = []
        for path, make in ((args.weld, weld_rows), (args.write, write_rows),
                           (args.normals, normals_rows), (args.draw, draw_rows)):
            if path:
                rows += make(gbench_times(path))
        table = read_table(data) + extra_table(rows)
        threads = thread_table(data)
        if text is not None:
            text = replace_section(text, BEGIN, END, table, args.readme)
            text = replace_section(text, THREADS_BEGIN, THREADS_END, threads, args.readme)
        printed += table + [""] + threads
        if args.plot:
            plot(data, args.plot)
        if args.threads_plot:
            plot_threads(data, args.threads_plot, args.cores)
    if args.onecore:
        with open(args.onecore) as f:
            onecore = json.load(f)
        table = onecore_table(onecore)
        if args.onecore_plot and args.readme:
            picture = os.path.relpath(args.onecore_plot, os.path.dirname(args.readme) or ".")
            table += ["", "![Reading time on one core relative to tinyobjloader](%s)" % picture]
        if text is not None:
            text = replace_section(text, ONECORE_BEGIN, ONECORE_END, table, args.readme)
        printed += ([""] if printed else []) + table
        if args.onecore_plot:
            plot_onecore(onecore, args.onecore_plot)
    if text is not None:
        with open(args.readme, "w") as f:
            f.write(text)
    else:
        print("\n".join(printed))

if __name__ == "__main__":
    main()
