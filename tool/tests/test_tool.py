#!/usr/bin/python3
"""Tests of the tarn tool, run on the fixtures: test_tool.py PATH/TO/tarn."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
EXPECTED = os.path.join(HERE, "expected")
CUBE = os.path.join(HERE, "..", "..", "tests", "support", "fixtures", "cube.obj")
SOUP = os.path.join(FIXTURES, "soup.obj")
MIXED = os.path.join(FIXTURES, "mixed.obj")
REAL = os.path.join(FIXTURES, "real.obj")


def run(*args, cwd=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, cwd=cwd, timeout=120)


def read_obj(path):
    """The parts of an OBJ file the tests look at."""
    obj = {"v": [], "vn": [], "vt": [], "f": [], "g": [], "usemtl": [], "mtllib": []}
    with open(path) as file:
        for line in file:
            words = line.split()
            if words and words[0] in obj:
                obj[words[0]].append(words[1:])
    obj["vraw"] = obj["v"]
    obj["v"] = [[float(x) for x in v[:3]] for v in obj["v"]]
    obj["vn"] = [[float(x) for x in v] for v in obj["vn"]]
    return obj


def bounds(positions):
    return ([min(p[a] for p in positions) for a in range(3)],
            [max(p[a] for p in positions) for a in range(3)])


class Tool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarn-tool-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w") as file:
            file.write(text)
        return self.path(name)

    def convert(self, source, *options, out="out.obj"):
        result = run("convert", source, self.path(out), *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_obj(self.path(out))

    def assertNear(self, actual, expected, places=5):
        for a, e in zip(actual, expected):
            self.assertAlmostEqual(a, e, places=places)


class Info(Tool):
    def test_text_lists_counts_groups_materials_and_box(self):
        result = run("info", CUBE)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(EXPECTED, "cube-info.txt")) as file:
            expected = file.read().replace("@CUBE@", CUBE)
        self.assertEqual(result.stdout, expected)
        self.assertEqual(result.stderr, "")

    def test_json_matches_expectation(self):
        result = run("info", "--json", CUBE)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(EXPECTED, "cube-info.json")) as file:
            expected = json.load(file)
        expected["file"] = CUBE
        self.assertEqual(json.loads(result.stdout), expected)

    def test_json_stays_clean_when_the_library_warns(self):
        result = run("info", "--json", MIXED)
        self.assertEqual(result.returncode, 0, result.stderr)
        info = json.loads(result.stdout)
        self.assertIn('no material library defines the material "missing"', result.stderr)
        self.assertEqual((info["positions"], info["normals"], info["texcoords"], info["triangles"]),
                         (4, 1, 3, 2))
        self.assertEqual(info["materials"], [{"name": "default"}, {"name": "missing"}])
        self.assertEqual(info["groups"], [{"name": "default", "triangles": 2, "lines": 0,
                                           "points": 0, "material": "missing",
                                           "materials": ["missing"]}])
        self.assertEqual(len(info["warnings"]), 1)

    def test_json_survives_names_that_are_not_utf8(self):
        latin1 = self.path("latin1.obj")
        with open(latin1, "wb") as file:
            file.write(b"v 0 0 0\nv 1 0 0\nv 0 1 0\ng caf\xe9\nf 1 2 3\n")
        result = run("info", "--json", latin1)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["groups"][1]["name"], "caf\ufffd")

    def test_names_reach_the_terminal_with_their_control_bytes_escaped(self):
        # Names from the files that would retitle, colour and clear a terminal.
        title, red, clear = "a\x1b]0;TITLE\x07b", "r\x1b[31mx", "c\x1b[2J\\q"
        library = "e\x1b[2J.mtl"
        self.write(library, "newmtl %s\nmap_Kd t\x1b[2J.png\n" % red)
        model = self.write("esc.obj", "mtllib %s\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng %s\nusemtl %s\n"
                           "f 1 2 3\nusemtl %s\nf 1 2 3\n" % (library, title, red, clear))
        control = re.compile("[\x00-\x09\x0b-\x1f\x7f]")
        text = run("info", model)
        self.assertEqual(text.returncode, 0, text.stderr)
        for shown in (r"mtllib     e\x1B[2J.mtl", r"  a\x1B]0;TITLE\x07b ",
                      r"materials r\x1B[31mx, c\x1B[2J\q" + "\n", r"  r\x1B[31mx ",
                      r" map_Kd t\x1B[2J.png" + "\n", r'material "c\x1B[2J\q"'):
            self.assertIn(shown, text.stdout)
        self.assertIn(r'tarn: warning: %s:8: no material library defines the material '
                      r'"c\x1B[2J\q"' % model, text.stderr)
        # JSON escapes them its own way, and gives the names back.
        result = run("info", "--json", model)
        info = json.loads(result.stdout)
        self.assertEqual((info["mtllib"], info["groups"][1]["name"], info["groups"][1]["materials"]),
                         (library, title, [red, clear]))
        self.assertEqual(info["materials"][1]["map_Kd"]["file"], "t\x1b[2J.png")
        # A library that can't be opened: the strict reader's failure.
        strict = run("info", "--strict", self.write("lost.obj", "mtllib lost\x1b[2J.mtl\n"))
        self.assertEqual(strict.returncode, 1)
        self.assertIn(r'lost\x1B[2J.mtl".', strict.stderr)
        for output in (text.stdout, text.stderr, result.stdout, result.stderr, strict.stderr):
            self.assertIsNone(control.search(output), repr(output))

    def test_extents_and_bounds_of_a_model_off_the_origin(self):
        info = json.loads(run("info", "--json", SOUP).stdout)
        self.assertEqual(info["bounds"], {"min": [5, 15, 25], "max": [15, 25, 35]})
        self.assertEqual(info["extents"], [10, 10, 10])

    def test_model_without_positions_has_no_box(self):
        empty = self.path("empty.obj")
        open(empty, "w").close()
        info = json.loads(run("info", "--json", empty).stdout)
        self.assertEqual((info["positions"], info["extents"], info["bounds"]), (0, None, None))
        self.assertNotIn("bounds", run("info", empty).stdout)


    def test_real_files_and_the_strict_dialect(self):
        result = run("info", "--json", REAL)
        self.assertEqual(result.returncode, 0, result.stderr)
        info = json.loads(result.stdout)
        self.assertEqual((info["positions"], info["colors"], info["triangles"], info["lines"],
                          info["points"]), (4, True, 3, 1, 0))
        self.assertEqual([(g["name"], g["triangles"], g["lines"], g["materials"])
                          for g in info["groups"]],
                         [("default", 0, 0, ["default"]), ("box", 2, 0, ["red", "glass"]),
                          ("lid", 1, 1, ["red"])])
        self.assertEqual(info["materials"][2], {
            "name": "glass", "Kd": [0.5, 0.5, 1], "d": 0.25,
            "map_Kd": {"file": "glass tile.png", "-s": [2, 2, 1]}})
        self.assertEqual(len(info["warnings"]), 1)
        self.assertIn('real.obj:9: ', info["warnings"][0])
        self.assertIn('"bevel"', info["warnings"][0])
        # One line per kind on standard error, and the text counts what was skipped.
        self.assertEqual(result.stderr, "tarn: warning: %s\n" % info["warnings"][0])
        text = run("info", REAL).stdout
        self.assertIn("lines      1\ngroups     2 (and 1 empty)\n  box ", text)
        self.assertIn("lid                         1 triangles  1 lines  0 points  material red", text)
        self.assertIn("materials red, glass\n", text)
        self.assertIn("warnings   1\n  %s\n" % info["warnings"][0], text)

        # The strict dialect knows no objects, colours or materials within a group.
        strict = run("info", "--strict", "--json", REAL)
        self.assertEqual(strict.returncode, 0, strict.stderr)
        info = json.loads(strict.stdout)
        self.assertEqual((info["colors"], info["warnings"]), (False, []))
        self.assertEqual([(g["name"], g["triangles"], g["material"]) for g in info["groups"]],
                         [("default", 3, "red")])
        refused = run("info", "--strict", self.write("vp.obj", "vp 0.5 0.5\n"))
        self.assertEqual(refused.returncode, 1)
        self.assertIn('Unknown token "vp"', refused.stderr)
        self.assertEqual(refused.stdout, "")


    def test_threads_read_what_one_thread_reads(self):
        # Large enough to be read on several threads.
        lines = ["mtllib m.mtl"]
        for i in range(80000):
            lines.append("v %d.5 -%d.25 1e-3" % (i % 977, i % 13))
            if i % 7000 == 6999:
                lines.append("g part%d\r" % (i % 3))
                lines.append("usemtl %s" % ("red" if i % 2 else "nothing"))
            if i >= 2:
                lines.append("f -1 -2\n-3" if i % 5 else "f %d %d %d" % (i - 1, i, i + 1))
        self.write("m.mtl", "newmtl red\nKd 1 0 0\n")
        model = self.write("big.obj", "\n".join(lines) + "\n")
        bad = self.write("bad.obj", "\n".join(lines) + "\nf 1 2 99999999\n" + "\n".join(lines))
        for path in (model, bad):
            one = run("info", "--strict", "--json", "--threads", "1", path)
            for threads in ("4", "0"):
                many = run("info", "--strict", "--json", "--threads", threads, path)
                self.assertEqual((many.returncode, many.stdout, many.stderr),
                                 (one.returncode, one.stdout, one.stderr))
        self.assertGreater(os.path.getsize(model), 2 << 20)
        self.assertIn("bad vertex index 99999999", run("info", "--strict", "--threads", "4", bad).stderr)

    def test_thread_counts_mean_what_the_library_says(self):
        # The threads a read starts, counted by strace: --threads N is N,
        # --threads 0 every core, no --threads TARN_THREADS, else every core.
        if not shutil.which("strace"):
            self.skipTest("strace counts the threads")
        linked = subprocess.run(["ldd", TOOL], capture_output=True, text=True).stdout
        if "libasan" in linked or "libtsan" in linked:
            self.skipTest("the sanitizers start threads of their own")
        cores = min(len(os.sched_getaffinity(0)), 1024)
        if cores < 4:
            self.skipTest("every core must be more than the counts asked for")
        path = self.write("big.obj", "".join("v %d.5 1 2\n" % i for i in range(200000)) +
                          "".join("f %d %d %d\n" % (i - 1, i, i + 1) for i in range(2, 200000)))
        trace = os.path.join(self.dir, "trace")
        for given, environment, threads in [
                ([], None, cores), ([], "3", 3), ([], "", cores), ([], "x", cores),
                (["--threads", "1"], "3", 1), (["--threads", "4"], None, 4),
                (["--threads", "0"], "3", cores)]:
            env = dict(os.environ)
            env.pop("TARN_THREADS", None)
            if environment is not None:
                env["TARN_THREADS"] = environment
            result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace,
                                     TOOL, "info", *given, path], capture_output=True, text=True,
                                    env=env, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(trace) as file:
                started = len(re.findall(r"\bclone3?\(", file.read()))
            self.assertEqual(started + 1, threads, (given, environment))

    def test_work_does_not_grow_with_the_materials_a_group_used_before(self):
        # A hundred thousand triangles after two thousand materials: each costs
        # the same whether its material came first or last. Counted in
        # instructions, which callgrind gives the same on any machine.
        if not shutil.which("valgrind"):
            self.skipTest("valgrind counts the instructions")
        linked = subprocess.run(["ldd", TOOL], capture_output=True, text=True).stdout
        if "libasan" in linked or "libtsan" in linked:
            self.skipTest("instructions are counted on a build without sanitizers")
        head = "v 0 0 0\nv 1 0 0\nv 0 1 0\n" + "".join(
            "usemtl m%d\nf 1 2 3\n" % i for i in range(2000))
        instructions = {}
        for last in ("m0", "m1999"):
            path = self.write(last + ".obj", head + "usemtl " + last + "\n" + "f 1 2 3\n" * 100000)
            counts = os.path.join(self.dir, last + ".callgrind")
            result = subprocess.run(
                ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + counts, TOOL, "info",
                 "--threads", "1", path], capture_output=True, text=True, timeout=600)
            self.assertEqual(result.returncode, 0, result.stderr)
            group = re.search(r"^  default +102000 triangles  materials (.*)$", result.stdout, re.M)
            self.assertEqual(group.group(1), ", ".join("m%d" % i for i in range(2000)))
            with open(counts) as file:
                instructions[last] = int(re.search(r"^totals: (\d+)", file.read(), re.M).group(1))
        self.assertLess(instructions["m1999"], 1.2 * instructions["m0"], instructions)


class Convert(Tool):
    def test_scan_becomes_welded_unit_sized_and_smooth(self):
        obj = self.convert(SOUP, "--weld", "0.001", "--unit-cube", "--normals", "60")
        self.assertEqual(len(obj["v"]), 6)
        self.assertEqual(len(obj["f"]), 8)
        low, high = bounds(obj["v"])
        self.assertNear(low, [-1, -1, -1])
        self.assertNear(high, [1, 1, 1])
        # 90-degree creases stay sharp at 60 degrees: one normal per corner.
        self.assertEqual(len(obj["vn"]), 24)
        for face in obj["f"]:
            self.assertRegex(" ".join(face), r"^\d+//\d+ \d+//\d+ \d+//\d+$")
        # Every normal points away from the centre.
        for face in obj["f"]:
            v, n = (int(x) for x in face[0].split("//"))
            self.assertGreater(sum(a * b for a, b in zip(obj["v"][v - 1], obj["vn"][n - 1])), 0)

    def test_output_matches_expectation(self):
        # expected files (the first is the OBJ file), source, options
        cases = [
            (["soup-smooth.obj"], SOUP, ["--strict", "--weld", "0.001", "--unit-cube", "--normals", "100"]),
            (["cube-flat.obj", "cube-flat.mtl"], CUBE,
             ["--strict", "--facet-normals", "--write", "flat,material"]),
        ]
        for expected, source, options in cases:
            with self.subTest(expected[0]):
                self.convert(source, *options)
                written = ["out.obj", "out.mtl"][:len(expected)]
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(written))
                for want, got in zip(expected, written):
                    with open(os.path.join(EXPECTED, want)) as file, open(self.path(got)) as out:
                        self.assertEqual(out.read(), file.read(), want)
                for name in written:
                    os.remove(self.path(name))

    def test_operations_apply_in_command_line_order(self):
        cases = [
            (["--scale", "2", "--translate", "1,0,0"], [11, 30, 50], [31, 50, 70]),
            (["--translate", "1,0,0", "--scale", "2"], [12, 30, 50], [32, 50, 70]),
            (["--scale", "-1"], [-15, -25, -35], [-5, -15, -25]),
            (["--translate=-10,-20,-30", "--scale", "0.2"], [-1, -1, -1], [1, 1, 1]),
            (["--unit-cube", "--scale", "3", "--scale", "0.5"], [-1.5] * 3, [1.5] * 3),
        ]
        for options, low, high in cases:
            with self.subTest(options=options):
                obj = self.convert(SOUP, *options)
                got_low, got_high = bounds(obj["v"])
                self.assertNear(got_low, low)
                self.assertNear(got_high, high)

    def test_flip_turns_faces_and_normals(self):
        plain = self.convert(SOUP, "--weld", "0.001", "--normals", "0", out="plain.obj")
        flipped = self.convert(SOUP, "--weld", "0.001", "--normals", "0", "--flip")
        self.assertEqual([list(reversed(f)) for f in plain["f"]], flipped["f"])
        self.assertEqual([[-x for x in n] for n in plain["vn"]], flipped["vn"])

    def test_write_chooses_the_data(self):
        # options, normal lines, texcoord lines, usemtl lines (one where the material changes:
        # red, then blue), face pattern
        corner_v, corner_vt = r"\d+", r"\d+/\d+"
        corner_vn, corner_vtn = r"\d+//\d+", r"\d+/\d+/\d+"
        corner_vn_maybe_vt = r"\d+/\d*/\d+"  # the caps of the cube have no texture coordinates
        cases = [
            ([], 6, 4, 2, corner_vn_maybe_vt),
            (["--planar-uv"], 6, 8, 2, corner_vtn),
            (["--write", "none"], 0, 0, 0, corner_v),
            (["--planar-uv", "--write", "texture"], 0, 8, 0, corner_vt),
            (["--write", "smooth,material"], 6, 0, 2, corner_vn),
            (["--facet-normals"], 12, 4, 2, corner_vn_maybe_vt),
            (["--facet-normals", "--write", "flat"], 12, 0, 0, corner_vn),
            (["--normals", "90", "--write", "smooth"], 8, 0, 0, corner_vn),
            (["--sphere-uv", "--write", "smooth,texture"], 6, 6, 0, corner_vtn),
        ]
        for options, normals, texcoords, usemtls, corner in cases:
            with self.subTest(options=options):
                obj = self.convert(CUBE, *options)
                self.assertEqual(len(obj["v"]), 8)
                self.assertEqual((len(obj["vn"]), len(obj["vt"]), len(obj["usemtl"])),
                                 (normals, texcoords, usemtls))
                face = re.compile("^{0} {0} {0}$".format(corner))
                self.assertTrue(all(face.match(" ".join(f)) for f in obj["f"]), obj["f"][:2])

    def test_materials_go_beside_the_output_under_its_name(self):
        cases = [("sub/mesh.obj", "mesh.mtl"), ("sub/cube.obj", "cube.mtl"), ("sub/plain", "plain.mtl"),
                 ("sub/x.mtl", "x.mtl.mtl"), ("sub/out put.obj", "out_put.mtl")]
        for out, library in cases:
            with self.subTest(out=out):
                os.makedirs(self.path("sub"), exist_ok=True)
                # A library of that name already there is replaced; another one is left alone.
                for name in (library, "cube.mtl"):
                    with open(self.path("sub/" + name), "w") as file:
                        file.write("newmtl old\n")
                obj = self.convert(CUBE, "--write", "material", out=out)
                self.assertEqual(obj["mtllib"], [[library]])
                info = json.loads(run("info", "--json", self.path(out)).stdout)
                materials = {g["name"]: g["material"] for g in info["groups"]}
                self.assertEqual((materials["sides"], materials["caps"]), ("red", "blue"))
                if library != "cube.mtl":
                    with open(self.path("sub/cube.mtl")) as file:
                        self.assertEqual(file.read(), "newmtl old\n")
                shutil.rmtree(self.path("sub"))

    def test_default_keeps_every_position_and_material(self):
        def floats(obj):
            return [struct.pack("<f", x) for v in obj["v"] for x in v]
        source = read_obj(REAL)
        copy = self.convert(REAL)
        self.assertEqual(floats(copy), floats(source))
        self.assertIn(["4e-07", "4e-07", "0", "0", "0", "1"], [v[0:6] for v in copy["vraw"]])
        before = json.loads(run("info", "--json", REAL).stdout)
        after = json.loads(run("info", "--json", self.path("out.obj")).stdout)
        for key in ("positions", "colors", "triangles", "groups"):
            self.assertEqual(after[key], before[key], key)
        self.assertEqual(after["materials"][1:], before["materials"][1:])
        # Converting the copy again changes nothing.
        run("convert", self.path("out.obj"), self.path("again.obj"))
        with open(self.path("out.obj")) as a, open(self.path("again.obj")) as b:
            self.assertEqual(a.read().replace("out.mtl", "again.mtl"), b.read())

    def test_the_input_s_leading_comments_follow_the_header(self):
        comments = "# As an exporter writes it: objects, materials within a group, colours,\n" \
                   "# a line the model can't hold, a polyline, and a tiny scale.\n"
        for options, kept in (((), True), (("--strict",), False)):
            run("convert", REAL, self.path("out.obj"), *options)
            with open(self.path("out.obj")) as file:
                text = file.read()
            header = text.index("home of the Quon scene\n#  \n") + len("home of the Quon scene\n#  \n")
            self.assertEqual(text[header:].startswith(comments), kept, options)
            self.assertEqual(text.count("a tiny scale"), int(kept), options)

    def test_materials_named_only_by_usemtl_get_a_library(self):
        obj = self.convert(MIXED)
        self.assertEqual(obj["mtllib"], [["out.mtl"]])
        with open(self.path("out.mtl")) as file:
            self.assertIn("newmtl missing\n", file.read())
        obj = self.convert(MIXED, "--strict", out="strict.obj")
        self.assertEqual(obj["mtllib"], [])
        self.assertFalse(os.path.exists(self.path("strict.mtl")))

    def test_strict_reads_and_writes_the_strict_dialect(self):
        obj = self.convert(CUBE, "--strict", out="strict.obj")
        self.assertEqual(obj["v"][1], [1, 0, 0])
        with open(self.path("strict.obj")) as file:
            self.assertIn("\nv 1.000000 0.000000 0.000000\n", file.read())
        self.assertEqual(len(obj["usemtl"]), 3)

    def test_weld_merges_only_within_the_distance(self):
        cases = [("0", 24), ("0.001", 6), ("20", 1)]
        for eps, positions in cases:
            with self.subTest(eps=eps):
                self.assertEqual(len(self.convert(SOUP, "--weld", eps)["v"]), positions)

    def test_output_may_be_standard_output(self):
        result = run("convert", CUBE, "/dev/stdout", "--write", "none")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sum(line.startswith("v ") for line in result.stdout.splitlines()), 8)

    def test_no_library_beside_an_output_that_is_not_a_regular_file(self):
        result = run("convert", CUBE, "/dev/stdout")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("mtllib", result.stdout)
        self.assertIn("usemtl red", result.stdout)
        self.assertEqual(result.stderr,
                         "material library not written beside an output that is not a regular file\n")

    def test_output_may_replace_the_input(self):
        copy = self.path("copy.obj")
        shutil.copy(SOUP, copy)
        result = run("convert", copy, copy, "--weld", "0.001")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(read_obj(copy)["v"]), 6)

    def test_normals_warn_once_per_kind_with_the_count(self):
        model = self.write("loose.obj", "v 9 9 9\nv 0 0 0\nv 1 0 0\nv 8 8 8\nv 0 1 0\n"
                                        "v 7 7 7\nf 2 3 5\n")
        result = run("convert", model, self.path("out.obj"), "--normals", "45")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr,
                         "tarn: warning: tarnVertexNormals(): 3 vertices w/o a triangle\n")
        self.assertEqual(len(read_obj(self.path("out.obj"))["vn"]), 3)


def read_glb(path):
    """The JSON and the binary chunk of a .glb file."""
    with open(path, "rb") as file:
        data = file.read()
    magic, version, length, json_length, kind = struct.unpack_from("<IIIII", data)
    assert (magic, version, length, kind) == (0x46546C67, 2, len(data), 0x4E4F534A)
    gltf = json.loads(data[20:20 + json_length])
    return gltf, data[28 + json_length:]


class GLTF(Tool):
    def test_glb_is_written_after_the_operations(self):
        result = run("convert", CUBE, self.path("cube.GLB"), "--unit-cube", "--normals", "30")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        gltf, _ = read_glb(self.path("cube.GLB"))
        self.assertEqual([node["name"] for node in gltf["nodes"]], ["sides", "caps"])
        self.assertEqual([m["name"] for m in gltf["materials"]], ["red", "blue"])
        accessors = gltf["accessors"]
        triangles, lows, highs = 0, [], []
        for mesh in gltf["meshes"]:
            for primitive in mesh["primitives"]:
                self.assertIn("NORMAL", primitive["attributes"])
                triangles += accessors[primitive["indices"]]["count"] // 3
                position = accessors[primitive["attributes"]["POSITION"]]
                lows.append(position["min"])
                highs.append(position["max"])
        self.assertEqual(triangles, 12)
        self.assertEqual([min(c[a] for c in lows) for a in range(3)], [-1, -1, -1])
        self.assertEqual([max(c[a] for c in highs) for a in range(3)], [1, 1, 1])

    def test_gltf_has_its_buffer_beside_it_unless_embedded(self):
        self.assertEqual(run("convert", CUBE, self.path("a.gltf")).returncode, 0)
        with open(self.path("a.gltf")) as file:
            self.assertEqual(json.load(file)["buffers"][0]["uri"], "a.bin")
        self.assertTrue(os.path.exists(self.path("a.bin")))
        self.assertEqual(run("convert", "--embed", CUBE, self.path("b.gltf")).returncode, 0)
        with open(self.path("b.gltf")) as file:
            uri = json.load(file)["buffers"][0]["uri"]
        self.assertTrue(uri.startswith("data:application/octet-stream;base64,"), uri)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.bin", "a.gltf", "b.gltf"])

    def test_warnings_and_failures(self):
        self.write("m.mtl", "newmtl glass\nKd 1 1 1\nTf 0.5 0.5 0.5\n")
        source = self.write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                     "usemtl glass\nf 1 2 3\n")
        result = run("convert", source, self.path("m.glb"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "tarn: warning: Tf (transmission filter): glTF has no "
                                        "counterpart; left out of 1 material, the first "
                                        "\"glass\"\n")
        missing = self.path("no/m.glb")
        result = run("convert", source, missing)
        self.assertEqual(result.returncode, 1)
        self.assertIn("tarn: can't open \"%s\" to write: No such file or directory\n" % missing,
                      result.stderr)


IMAGE = b"P6\n1 1\n255\n\x10\x20\x30"
MAPS = ("map_Ka", "map_Kd", "map_Ks", "map_Ns", "map_d", "map_bump", "bump", "disp", "decal",
        "refl", "map_Ke", "map_Pr", "map_Pm", "map_Ps", "norm")


def library_maps(library):
    """(material, keyword): the map's file, and the image it opens from the
    library's folder, or None."""
    maps, material = {}, None
    with open(library) as file:
        for line in file:
            words = line.split(None, 1)
            if words and words[0] == "newmtl":
                material = words[1].strip()
            elif words and words[0] in MAPS:
                name = words[1].strip()
                path = os.path.join(os.path.dirname(library), name.replace("\\", "/"))
                maps[material, words[0]] = name, path if os.path.isfile(path) else None
    return maps


class Textures(Tool):
    def setUp(self):
        """A model whose library, in a folder below it, names an image beside
        it, one outside the model's folder by a relative Windows path, one
        by its absolute path, and one that is missing."""
        super().setUp()
        self.source = self.path("in/set")
        os.makedirs(self.path("in/set/mats"))
        os.makedirs(self.path("in/far"))
        self.images = {"wood": self.path("in/set/mats/wood.ppm"), "far": self.path("in/far/far.ppm"),
                       "abs": self.path("in/set/abs.ppm")}
        for n, image in enumerate(self.images.values()):
            with open(image, "wb") as file:
                file.write(IMAGE + bytes([n]))
        self.write("in/set/mats/m.mtl", "newmtl wood\nmap_Kd wood.ppm\nmap_Ks ..\\..\\far\\far.ppm\n"
                   f"newmtl other\nmap_Kd {self.images['abs']}\nbump lost.ppm\n")
        self.model = self.write("in/set/one.obj", "mtllib mats/m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                "vt 0 0\nusemtl wood\nf 1/1 2/1 3/1\nusemtl other\nf 1/1 3/1 2/1\n")
        self.maps = {"wood": ("wood", "map_Kd"), "far": ("wood", "map_Ks"), "abs": ("other", "map_Kd")}

    def convert_maps(self, *options, out="out/deep/mesh.obj"):
        os.makedirs(os.path.dirname(self.path(out)), exist_ok=True)
        result = run("convert", self.model, self.path(out), *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return library_maps(self.path(out)[:-len(".obj")] + ".mtl"), result.stderr

    def test_the_output_library_opens_the_images_in_each_mode(self):
        out = self.path("out/deep")
        lost = os.path.join(self.source, "mats", "lost.ppm")
        placed = {"wood": os.path.join(out, "mats/wood.ppm"),
                  "far": os.path.join(out, self.images["far"].lstrip("/")),
                  "abs": os.path.join(out, "abs.ppm")}
        for mode in ("relative", "copy", "link", "original", "none", "default"):
            with self.subTest(mode=mode):
                maps, stderr = self.convert_maps(*([] if mode == "default" else ["--textures", mode]))
                self.assertEqual(maps["other", "bump"], ("lost.ppm", None))
                self.assertEqual(stderr, "" if mode == "none" else
                                 f"tarn: warning: texture lost.ppm of material other: no image at {lost}\n")
                for key, image in self.images.items():
                    file, opened = maps[self.maps[key]]
                    if mode == "none":
                        self.assertEqual(file, {"wood": "wood.ppm", "far": "..\\..\\far\\far.ppm",
                                                "abs": image}[key])
                        continue
                    if mode == "original":
                        self.assertEqual(file, image)
                    else:
                        self.assertFalse(os.path.isabs(file), file)
                    target = placed[key] if mode in ("copy", "link") else image
                    self.assertEqual(os.path.realpath(opened), os.path.realpath(target), key)
                    self.assertEqual(os.path.islink(target), mode == "link")
                    with open(opened, "rb") as seen, open(image, "rb") as original:
                        self.assertEqual(seen.read(), original.read())
                images = sorted(os.path.relpath(os.path.join(folder, name), out)
                                for folder, _, names in os.walk(out) for name in names
                                if name.endswith(".ppm"))
                self.assertEqual(images, sorted(os.path.relpath(path, out) for path in placed.values())
                                 if mode in ("copy", "link") else [])
                shutil.rmtree(self.path("out"))

    def test_the_relative_paths_follow_the_output_anywhere(self):
        for out in ("in/set/beside.obj", "in/set/mats/inside.obj", "elsewhere.obj"):
            with self.subTest(out=out):
                maps, _ = self.convert_maps(out=out)
                for key, image in self.images.items():
                    self.assertEqual(os.path.realpath(maps[self.maps[key]][1]), image, (out, key))

    def test_a_copy_never_replaces_another_file(self):
        os.makedirs(self.path("out/deep/mats"))
        other = self.write("out/deep/mats/wood.ppm", "someone else's")
        # An image below IN's folder at the place of one outside it.
        twin = os.path.join(self.source, self.images["far"].lstrip("/"))
        os.makedirs(os.path.dirname(twin))
        with open(twin, "wb") as file:
            file.write(IMAGE + b"twin")
        with open(self.path("in/set/mats/m.mtl"), "a") as file:
            file.write(f"newmtl twin\nmap_Kd {twin}\n")
        maps, stderr = self.convert_maps("--textures", "copy")
        with open(other) as file:
            self.assertEqual(file.read(), "someone else's")
        self.assertIn(f"texture wood.ppm of material wood: {other} is taken", stderr)
        self.assertIn(f"texture {twin} of material twin: ", stderr)
        for key, image in {("wood", "map_Kd"): self.images["wood"], ("wood", "map_Ks"):
                           self.images["far"], ("twin", "map_Kd"): twin}.items():
            with open(maps[key][1], "rb") as seen, open(image, "rb") as original:
                self.assertEqual(seen.read(), original.read(), key)
        self.assertEqual(os.path.realpath(maps["wood", "map_Kd"][1]), self.images["wood"])
        # A second copy finds its own copies in place, and no other file.
        again, stderr = self.convert_maps("--textures", "copy")
        self.assertEqual(again, maps)
        self.assertNotIn("far.ppm of material wood", stderr)

    def test_a_copy_stays_in_the_output_folder(self):
        os.makedirs(self.path("out/deep"))
        os.makedirs(self.path("elsewhere"))
        os.symlink(self.path("elsewhere"), self.path("out/deep/mats"))
        maps, stderr = self.convert_maps("--textures", "copy")
        self.assertEqual(os.listdir(self.path("elsewhere")), [])
        self.assertIn("texture wood.ppm of material wood: ", stderr)
        self.assertEqual(os.path.realpath(maps["wood", "map_Kd"][1]), self.images["wood"])

    def test_a_glb_holds_its_images_in_any_mode(self):
        for mode in ("relative", "none"):
            with self.subTest(mode=mode):
                result = run("convert", self.model, self.path("out.glb"), "--textures", mode)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(read_glb(self.path("out.glb"))[0]["images"]), 2)

    def test_a_bad_mode_is_wrong_use(self):
        result = run("convert", self.model, self.path("out.obj"), "--textures", "move")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--textures", result.stderr)


class Failures(Tool):
    def test_wrong_use_exits_2_with_a_message(self):
        cases = [
            ([], "subcommand is required"),
            (["frobnicate"], "frobnicate"),
            (["info"], "FILE is required"),
            (["info", CUBE, "--bogus"], "--bogus"),
            (["convert", CUBE], "OUT is required"),
            (["convert", CUBE, "@OUT@", "--scale", "abc"], "--scale"),
            (["convert", CUBE, "@OUT@", "--scale", "nan"], "--scale"),
            (["convert", CUBE, "@OUT@", "--scale"], "--scale"),
            (["convert", CUBE, "@OUT@", "--scale", "0"], "expected a factor other than 0, got '0'"),
            (["convert", CUBE, "@OUT@", "--scale", "-0.0"], "expected a factor other than 0"),
            (["convert", CUBE, "@OUT@", "--translate", "1,2"], "X,Y,Z"),
            (["convert", CUBE, "@OUT@", "--translate", "1,2,3,4"], "X,Y,Z"),
            (["convert", CUBE, "@OUT@", "--weld", "-1"], "--weld"),
            (["convert", CUBE, "@OUT@", "--normals", "181"], "0 to 180"),
            (["convert", CUBE, "@OUT@", "--write", "flat,smooth"], "flat or smooth"),
            (["convert", CUBE, "@OUT@", "--write", "shiny"], "shiny"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*[self.path("out.obj") if a == "@OUT@" else a for a in args])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertIn("--help", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(self.path("out.obj")))

    def test_models_and_files_that_fail_exit_1_and_leave_no_output(self):
        cases = [
            ([os.path.join(self.dir, "missing.obj"), "@OUT@"], "missing.obj"),
            ([SOUP, os.path.join(self.dir, "no", "dir", "out.obj")], "out.obj"),
            ([SOUP, "@OUT@", "--sphere-uv"], "--normals ANGLE"),
            ([SOUP, "@OUT@", "--write", "smooth"], "no normals"),
            ([SOUP, "@OUT@", "--write", "flat"], "--facet-normals"),
            ([SOUP, "@OUT@", "--write", "material"], "no materials"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run("convert", *[self.path("out.obj") if a == "@OUT@" else a for a in args])
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.listdir(self.dir), [])

    def test_failure_keeps_an_existing_output(self):
        out = self.path("out.obj")
        with open(out, "w") as file:
            file.write("keep\n")
        result = run("convert", SOUP, out, "--sphere-uv")
        self.assertEqual(result.returncode, 1)
        with open(out) as file:
            self.assertEqual(file.read(), "keep\n")

    def test_a_file_in_a_directory_that_makes_no_files_gives_its_own_reason(self):
        result = run("convert", CUBE, "/proc/version")
        self.assertEqual(result.returncode, 1)
        reason = "Input/output error" if os.geteuid() == 0 else "Permission denied"
        self.assertIn('"/proc/version"', result.stderr)
        self.assertIn(reason, result.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "needs a second user to own the link")
    def test_a_library_link_planted_in_a_shared_directory_is_refused(self):
        victim = self.write("victim.txt", "victim\n")
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        os.symlink(victim, os.path.join(shared, "scene.mtl"))
        os.lchown(os.path.join(shared, "scene.mtl"), 65534, 65534)
        result = run("convert", CUBE, os.path.join(shared, "scene.obj"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("scene.mtl\" to write: it is a symbolic link in a directory that others may write",
                      result.stderr)
        with open(victim) as file:
            self.assertEqual(file.read(), "victim\n")
        self.assertEqual(os.listdir(shared), ["scene.mtl"])

    def test_unreadable_input_for_info_exits_1(self):
        bad = self.path("bad.obj")
        with open(bad, "w") as file:
            file.write("v 0 0 0\nf 1 2 3\n")
        for path, message in [(self.path("missing.obj"), "missing.obj"), (bad, "bad.obj")]:
            with self.subTest(path=path):
                result = run("info", "--json", path)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")


class Help(Tool):
    def test_help_for_the_tool_and_each_command(self):
        cases = [
            ([], ["info", "convert", "Exit status"]),
            (["info"], ["--json", "FILE"]),
            (["convert"], ["--weld EPS", "--normals ANGLE", "--translate X,Y,Z", "--write", "tarn convert"]),
        ]
        for command, words in cases:
            with self.subTest(command=command):
                result = run(*command, "--help")
                self.assertEqual(result.returncode, 0)
                for word in words:
                    self.assertIn(word, result.stdout)

    def test_version(self):
        result = run("--version")
        self.assertEqual((result.returncode, result.stdout), (0, "tarn 0.1.0\n"))


class Progress(Tool):
    def test_quiet_when_not_a_terminal(self):
        result = run("convert", SOUP, self.path("out.obj"), "--weld", "0.001", "--normals", "60")
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    @unittest.skipUnless(shutil.which("script"), "needs script(1) for a terminal")
    def test_status_line_on_a_terminal(self):
        command = "{} convert {} {} --weld 0.001".format(TOOL, SOUP, self.path("out.obj"))
        # A dumb terminal gets no status line; without TERM the tool assumes a
        # capable one. script(1) runs the command with $SHELL.
        cases = [("xterm-256color", [], True), ("xterm-256color", ["--quiet"], False),
                 (None, [], True), ("dumb", [], False)]
        for term, extra, shown in cases:
            with self.subTest(term=term, extra=extra):
                env = dict(os.environ, SHELL="/bin/sh")
                env.pop("TERM", None)
                if term:
                    env["TERM"] = term
                result = subprocess.run(["script", "-qec", " ".join([command, *extra]), "/dev/null"],
                                        capture_output=True, env=env, timeout=60)
                screen = result.stdout.decode()
                self.assertEqual(result.returncode, 0, screen)
                self.assertEqual("\rtarn: [1/3] reading " in screen.replace("\033[K", ""), shown,
                                 screen)
                self.assertEqual("tarn: [2/3] weld 0.001" in screen, shown, screen)
                self.assertEqual("tarn: [3/3] writing" in screen, shown, screen)
                # Quick stages leave no line behind.
                self.assertEqual(screen.endswith("\r\033[K") or screen == "", True, repr(screen))


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
