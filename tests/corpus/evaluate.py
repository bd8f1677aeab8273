#!/usr/bin/python3
"""Judges the corpus comparer's results: evaluate.py RESULTS DISAGREEMENTS.

Fails (status 1) when an OBJ text file does not read in the real-file mode,
does not come back the same from a write, or gives counts other than
tinyobjloader's without a row in DISAGREEMENTS that names both counts; and
when a row there no longer applies."""
import sys


def table(path):
    rows = []
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                rows.append(line.split("\t"))
    return rows


def main():
    results = table(sys.argv[1])
    explained = {row[0]: row for row in table(sys.argv[2])}
    failures = []
    counts = {"text": 0, "binary": 0, "agree": 0, "explained": 0, "same": 0, "strict": 0}
    used = set()
    for name, kind, strict, real, tiny, trip in results:
        counts[kind] += 1
        if strict == "ok":
            counts["strict"] += 1
        if kind != "text":
            continue
        if real.startswith("failed"):
            failures.append("%s: the real-file mode fails: %s" % (name, real))
            continue
        if trip == "same":
            counts["same"] += 1
        else:
            failures.append("%s: the round trip differs: %s" % (name, trip))
        row = explained.get(name)
        if real == tiny:
            counts["agree"] += 1
            if row:
                failures.append("%s: agrees now; remove its row from %s" % (name, sys.argv[2]))
                used.add(name)
        elif row and row[1] == real and row[2] == tiny:
            counts["explained"] += 1
            used.add(name)
        else:
            failures.append("%s: tarn reads %s, tinyobjloader %s (positions/normals/texcoords/"
                            "triangles), and no row of %s explains it" % (name, real, tiny, sys.argv[2]))
            used.add(name)
    for name in explained:
        if name not in used:
            failures.append("%s: a row of %s for a file the corpus no longer has" % (name, sys.argv[2]))
    for failure in failures:
        print("corpus: " + failure)
    print("corpus: %d files (%d OBJ text, %d not text); the specified dialect reads %d; the real-file "
          "mode reads every text file, %d with tinyobjloader's counts and %d with explained "
          "disagreements; %d come back the same from a write"
          % (len(results), counts["text"], counts["binary"], counts["strict"], counts["agree"],
             counts["explained"], counts["same"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
