#!/usr/bin/env python3
"""report.py: turns the benchmark's JSON into the README's table and plot.

usage: report.py READ_JSON [--extra JSON ...] [--readme README.md] [--plot PNG]

READ_JSON is what tarn_read_bench --json writes. Each --extra file holds
further ratios measured side by side in one run, as
  {"ratios": [{"name": "...", "ratio": 0.25, "target": 0.3, "note": "..."}]}
(target and note optional; a target is an upper bound on the ratio).

With --readme, the table replaces what stands between the lines
"<!-- bench:begin -->" and "<!-- bench:end -->"; without it the table is
printed. With --plot, a bar chart of the read times relative to
tinyobjloader is written.
"""

import argparse
import json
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


def read_table(data):
    lines = [
        "| file | MB | tarn ms | tarn MB/s | tarn ÷ tinyobjloader | tarn ÷ assimp "
        "| tarn ÷ read file | tarn ÷ from_chars all | tarn ÷ fast_float all "
        "| tarn peak ÷ (arrays + buffer) | tinyobjloader peak ÷ file | assimp peak ÷ file |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    buffer = data.get("buffer_mib", 1.0)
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
        cells.append("%.2f" % (r["tarn"]["peak_mib"] / (f["arrays_mib"] + buffer)))
        cells.append("%.2f" % (r["tinyobjloader"]["peak_mib"] / mib))
        cells.append("%.2f" % (r["assimp"]["peak_mib"] / mib))
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def extra_table(extras):
    rows = [r for e in extras for r in e.get("ratios", [])]
    if not rows:
        return []
    lines = ["", "| measured side by side | ratio | target |", "|---|---:|---:|"]
    for r in rows:
        target = r.get("target")
        verdict = ""
        if target is not None:
            verdict = ("≤ %g " % target) + ("met" if r["ratio"] <= target else "missed")
        name = r["name"] + (" (%s)" % r["note"] if r.get("note") else "")
        lines.append("| %s | %.3g | %s |" % (name, r["ratio"], verdict))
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("read_json")
    parser.add_argument("--extra", action="append", default=[])
    parser.add_argument("--readme")
    parser.add_argument("--plot")
    args = parser.parse_args()
    with open(args.read_json) as f:
        data = json.load(f)
    extras = []
    for path in args.extra:
        with open(path) as f:
            extras.append(json.load(f))
    table = read_table(data) + extra_table(extras)
    if args.readme:
        with open(args.readme) as f:
            text = f.read()
        if BEGIN not in text or END not in text:
            sys.exit("report.py: %s has no %s ... %s section" % (args.readme, BEGIN, END))
        head, rest = text.split(BEGIN, 1)
        _, tail = rest.split(END, 1)
        with open(args.readme, "w") as f:
            f.write(head + BEGIN + "\n" + "\n".join(table) + "\n" + END + tail)
    else:
        print("\n".join(table))
    if args.plot:
        plot(data, args.plot)


if __name__ == "__main__":
    main()
