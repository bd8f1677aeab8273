#!/usr/bin/python3
"""Judges the corpus comparer's results: evaluate.py RESULTS DISAGREEMENTS.

Fails (status 1) when an OBJ text file (one without NUL bytes: a UTF-16
file needn't read) does not read in the real-file mode
or gives counts other than tinyobjloader's without a row in DISAGREEMENTS
that names both (the real-file mode's counts, or "fails"); when a file read
does not come back the same from a write; and when a row there no longer
applies. A row of the reason "polygons" must hold: the counts differ only
in triangles, and tarn's are the k - 2 of each of tinyobjloader's own faces
of k corners."""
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
    counts = {"text": 0, "binary": 0, "agree": 0, "explained": 0, "same": 0, "strict": 0,
              "refused": 0, "read": 0}
    used = set()
    for name, kind, strict, real, tiny, trip, fan in results:
        counts[kind] += 1
        if tiny.startswith("failed"):
            tiny = "fails"
        if strict == "ok":
            counts["strict"] += 1
        row = explained.get(name)
        if row:
            used.add(name)
        if kind != "text" and real.startswith("failed"):
            continue
        if real.startswith("failed"):
            if row and row[1] == "fails" and row[2] == tiny:
                counts["explained"] += 1
                counts["refused"] += 1
            else:
                failures.append("%s: the real-file mode fails: %s" % (name, real))
            continue
        counts["read"] += 1
        if trip == "same":
            counts["same"] += 1
        else:
            failures.append("%s: the round trip differs: %s" % (name, trip))
        if real == tiny:
            counts["agree"] += 1
            if row:
                failures.append("%s: agrees now; remove its row from %s" % (name, sys.argv[2]))
        elif row and row[1] == real and row[2] == tiny:
            counts["explained"] += 1
            if row[3] == "polygons" and (real.split("/")[:3] != tiny.split("/")[:3]
                                         or real.split("/")[3] != fan):
                failures.append("%s: not a matter of polygons: tinyobjloader's faces make %s "
                                "triangles" % (name, fan))
        else:
            failures.append("%s: tarn reads %s, tinyobjloader %s (positions/normals/texcoords/"
                            "triangles), and no row of %s explains it" % (name, real, tiny, sys.argv[2]))
    for name in explained:
        if name not in used:
            failures.append("%s: a row of %s for a file the corpus no longer has" % (name, sys.argv[2]))
    for failure in failures:
        print("corpus: " + failure)
    print("corpus: %d files (%d OBJ text, %d not UTF-8 text); the strict dialect reads %d; in the "
          "real-file mode %d agree with tinyobjloader and %d disagree as explained (%d of them "
          "refused as corrupt); %d of %d read come back the same from a write"
          % (len(results), counts["text"], counts["binary"], counts["strict"], counts["agree"],
             counts["explained"], counts["refused"], counts["same"],
             counts["read"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
