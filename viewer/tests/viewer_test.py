#!/usr/bin/python3
"""viewer_test.py: tarnview driven end to end, as a person drives it, on its own X server.

    TARNVIEW=path/to/tarnview viewer_test.py [TestCase ...]

Each viewer runs on a private Xvfb; keys and mouse drags go in through
xdotool to the window found by its title, and the frames come back through
TARNVIEW_CAPTURE, which writes the first frame after each input as a PPM.
With TARN_GL_PROBE set (scripts/gl-probe.c), that library is preloaded into
every viewer, so that LeakSanitizer names Mesa's driver and the suppressions
in LSAN_OPTIONS apply."""
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TARNVIEW = os.environ.get("TARNVIEW", "tarnview")
if os.sep in TARNVIEW:
    TARNVIEW = os.path.abspath(TARNVIEW)  # the viewer runs in the fixtures' directory
SOURCES = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WAIT = 60  # seconds; generous for sanitizer builds on a busy machine


class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        magic, width, height, maxval, pixels = data.split(maxsplit=4)
        assert magic == b"P6" and maxval == b"255"
        self.width, self.height, self.pixels = int(width), int(height), pixels

    def pixel(self, x, y):
        i = (int(y) * self.width + int(x)) * 3
        return tuple(self.pixels[i:i + 3])

    def differs(self, other, tolerance=2):
        """Number of pixels whose channels differ by more than tolerance."""
        assert (self.width, self.height) == (other.width, other.height)
        a, b = self.pixels, other.pixels
        return sum(1 for i in range(0, len(a), 3)
                   if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]),
                          abs(a[i + 2] - b[i + 2])) > tolerance)

    def disc(self):
        """Centre and radius of the model's silhouette on the middle row and column."""
        background = self.pixel(0, 0)

        def inside(x, y):
            return max(abs(p - q) for p, q in zip(self.pixel(x, y), background)) > 12

        row = [x for x in range(self.width) if inside(x, self.height // 2)]
        column = [y for y in range(self.height) if inside(self.width // 2, y)]
        if not row or not column:
            return None
        return ((row[0] + row[-1]) / 2, (column[0] + column[-1]) / 2,
                (row[-1] - row[0] + column[-1] - column[0]) / 4)

    def shading_steps(self):
        """Along a row near the middle of the silhouette: the number of distinct
        grey levels and the largest step between neighbours."""
        cx, cy, r = self.disc()
        y = cy - 0.1 * r
        values = [sum(self.pixel(x, y)) for x in range(int(cx - 0.8 * r), int(cx + 0.8 * r))]
        steps = [abs(a - b) for a, b in zip(values, values[1:])]
        return len(set(values)), max(steps)


XSERVER = os.path.join(SOURCES, "scripts", "xserver.sh")


def sanitizer_faults(stderr):
    """The sanitizer reports in stderr."""
    return re.findall(r"ERROR: (?:Address|Leak)Sanitizer.*|runtime error:.*", stderr)


def viewer_env(display=None):
    """The environment of a viewer: the caller's, with the probe preloaded and
    DISPLAY set only to the viewer's own server."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    if env.get("TARN_GL_PROBE"):
        env["LD_PRELOAD"] = env["TARN_GL_PROBE"]
    return env


class Viewer:
    """A tarnview process on a private X server, with its output collected."""

    def __init__(self, directory, *args):
        self.directory = directory
        self.server, display = self._start_server()
        env = viewer_env(display)
        env["TARNVIEW_CAPTURE"] = os.path.join(directory, "frame")
        self.env = dict(os.environ, DISPLAY=display)  # for xdotool
        self.process = subprocess.Popen([TARNVIEW] + list(args), env=env, cwd=directory,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.stderr = ""
        name = os.path.basename(args[0])
        self.window = self.xdotool("search", "--sync", "--onlyvisible", "--name",
                                   "^tarnview: " + re.escape(name) + ",").split()[0]
        self.first = self.frame_after()

    @staticmethod
    def _start_server():
        """A private X server (scripts/xserver.sh), kept until its input closes."""
        server = subprocess.Popen([XSERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        display = server.stdout.readline().strip()
        if not display:
            server.wait()
            raise RuntimeError("no X server")
        return server, display

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, check=True,
                              capture_output=True, text=True, timeout=WAIT).stdout

    def wait_line(self, pattern, start=0):
        """The index of the first line from start on that matches pattern."""
        regex = re.compile(pattern)

        def found():
            return next((i for i in range(start, len(self.lines))
                         if regex.search(self.lines[i])), None)

        with self.changed:
            if not self.changed.wait_for(lambda: found() is not None or
                                         self.process.poll() is not None, WAIT):
                raise AssertionError("no line matching %r in %r" % (pattern, self.lines))
            index = found()
        if index is None:
            raise AssertionError("tarnview ended (%s) before a line matching %r: %r" %
                                 (self.process.poll(), pattern, self.lines))
        return index

    def keys(self, *keys):
        if keys:
            self.xdotool("key", "--window", self.window, *keys)

    def drag(self, button, dx, dy, x=300, y=300):
        self.xdotool("mousemove", "--window", self.window, str(x), str(y), "mousedown",
                     str(button), "mousemove", "--window", self.window, str(x + dx), str(y + dy),
                     "mouseup", str(button))

    def click(self, button, x=300, y=300):
        self.xdotool("mousemove", "--window", self.window, str(x), str(y), "click", str(button))

    def frame_after(self, *keys):
        """Sends keys, then "p"; returns the first frame drawn after them and the
        status that "p" printed."""
        start = len(self.lines)
        self.keys(*keys)
        self.keys("p")
        mode = self.wait_line(r"^mode: ", start)
        captured = self.wait_line(r"^tarnview: captured ", mode)
        self.status = "\n".join(self.lines[mode:captured])
        self.frame_path = self.lines[captured].split(" ", 2)[2]
        return Image(self.frame_path)

    def output(self, start=0):
        with self.changed:
            return "\n".join(self.lines[start:])

    def quit(self):
        """Presses q and returns the exit status."""
        # The window may be gone before xdotool sends the key's release.
        subprocess.run(["xdotool", "key", "--window", self.window, "q"], env=self.env,
                       capture_output=True, timeout=WAIT)
        try:
            status = self.process.wait(WAIT)
        finally:
            self.close()
        return status

    def close(self):
        if self.server is None:
            return
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(WAIT)
        self.process.stdout.close()
        self.stderr = self.process.stderr.read()
        self.process.stderr.close()
        self.server.stdin.close()
        self.server.wait(WAIT)
        self.server.stdout.close()
        self.server = None


class ViewerCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tarnview-test-")
        self.dir = self.tmp.name
        fixtures.write_all(self.dir)
        self.viewer = None

    def tearDown(self):
        if self.viewer:
            self.viewer.close()
        self.tmp.cleanup()

    def start(self, *args):
        self.viewer = Viewer(self.dir, *args)
        return self.viewer

    def assertColour(self, pixel, colour, scale=1.0, delta=12):
        """pixel (0 to 255) is colour (0 to 1) times scale, clamped."""
        expected = [min(c * 255 * scale, 255) for c in colour]
        for got, want in zip(pixel, expected):
            self.assertAlmostEqual(got, want, delta=delta, msg="%s %s" % (pixel, expected))

    def assertQuitsCleanly(self):
        status = self.viewer.quit()
        self.assertEqual(status, 0, self.viewer.stderr)
        self.assertEqual(sanitizer_faults(self.viewer.stderr), [])


class BadInput(ViewerCase):
    """Files that can't be used: a message and an exit status, no window, no X."""

    def test_files_that_cannot_be_used(self):
        cases = [
            (["missing.obj", "--strict"], 1,
             r"^tarnReadOBJ\(\) failed: can't open data file \"missing.obj\""),
            (["badindex.obj", "--strict"], 1, r"^tarnReadOBJ\(\) failed: .*badindex.obj"),
            (["missing.obj"], 1, r"missing.obj"),
            (["badindex.obj"], 1, r"badindex.obj"),
            (["empty.obj"], 1, r"^tarnview: \"empty.obj\" has no faces to show"),
            (["sphere.obj", "--texture", "missing.ppm"], 1, r"^missing.ppm: "),
            (["sphere.obj", "--texture", "text.ppm"], 1, r"^text.ppm: Not a raw PPM file"),
            ([], 2, r"^usage: tarnview MODEL.obj \[--strict\] \[--texture IMAGE.ppm\]"),
            (["sphere.obj", "--texture"], 2, r"^usage: "),
            (["sphere.obj", "--size"], 2, r"^usage: "),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                run = subprocess.run([TARNVIEW] + args, cwd=self.dir, env=viewer_env(),
                                     capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertRegex(run.stderr, message)
                self.assertEqual(sanitizer_faults(run.stderr), [])

    def test_help_lists_the_controls(self):
        run = subprocess.run([TARNVIEW, "--help"], env=viewer_env(), capture_output=True,
                             text=True, timeout=WAIT)
        self.assertEqual(run.returncode, 0)
        for control in ("left drag", "right drag", "middle click", "flat", "smooth", "wire",
                        "colour", "material", "texture", "display list", "crease",
                        "map_d", "not drawn", "map_bump"):
            self.assertIn(control, run.stdout)


class Shading(ViewerCase):
    def test_smooth_shading_is_a_gradient_and_flat_shading_shows_facets(self):
        viewer = self.start("sphere.obj")
        smooth = viewer.first
        self.assertIn("mode: smooth, immediate drawing", viewer.status)
        flat = viewer.frame_after("f")
        self.assertIn("mode: flat, immediate drawing", viewer.status)

        smooth_levels, smooth_step = smooth.shading_steps()
        flat_levels, flat_step = flat.shading_steps()
        measures = (smooth_levels, smooth_step, flat_levels, flat_step)
        # The row crosses seven facets, one grey level each, with a jump at
        # every edge; smooth shading climbs and falls in steps of a level or two.
        self.assertLessEqual(flat_levels, 8, measures)
        self.assertGreaterEqual(flat_step, 20, measures)
        self.assertGreater(smooth_levels, 4 * flat_levels, measures)
        self.assertLessEqual(smooth_step, 6, measures)
        self.assertQuitsCleanly()

    def test_display_list_draws_the_same_picture(self):
        viewer = self.start("duo.obj")
        for keys in ([], ["f"], ["w"], ["c"]):
            with self.subTest(keys=keys):
                immediate = viewer.frame_after(*keys)
                self.assertIn("immediate drawing", viewer.status)
                listed = viewer.frame_after("l")
                self.assertIn("display list", viewer.status)
                self.assertEqual(listed.differs(immediate), 0)
                viewer.keys("l")
        self.assertQuitsCleanly()

    def test_crease_angle_keys_recompute_the_normals(self):
        viewer = self.start("sphere.obj")
        self.assertIn("(crease angle 90 degrees)", viewer.status)
        # Neighbouring facets of the sphere meet at 15 degrees: at 0 every corner
        # keeps its own facet's normal and the shading looks flat.
        sharp = viewer.frame_after(*["minus"] * 6)
        self.assertIn("vertex normals at a crease angle of 0 degrees", viewer.output())
        self.assertIn("(crease angle 0 degrees)", viewer.status)
        flat = viewer.frame_after("f")
        self.assertLessEqual(sharp.differs(flat, tolerance=3), sharp.width * sharp.height // 100)
        self.assertQuitsCleanly()


    def test_the_files_normals_light_the_model_and_only_missing_ones_are_computed(self):
        grey = (0.8, 0.8, 0.8)  # the default diffuse colour, lit head-on
        dark = (0.04, 0.04, 0.04)  # ambient only, from the light model
        for name, source in (("leaning.obj", "(from the file)"),
                             ("halfnormals.obj", "where it gives none")):
            with self.subTest(name=name):
                viewer = self.start(name)
                cx, cy, r = viewer.first.disc()
                left, right = (cx - r / 2, cy), (cx + r / 2, cy)
                self.assertColour(viewer.first.pixel(*left), grey)
                self.assertColour(viewer.first.pixel(*right), dark)
                self.assertIn(source, viewer.status)
                # Facet normals, and normals recomputed at a crease angle, all face the light.
                for keys in (["f"], ["s", "minus"]):
                    frame = viewer.frame_after(*keys)
                    self.assertColour(frame.pixel(*left), grey)
                    self.assertColour(frame.pixel(*right), grey)
                self.assertIn("(crease angle 75 degrees)", viewer.status)
                self.assertQuitsCleanly()


class Materials(ViewerCase):
    def test_material_and_colour_modes_show_each_groups_diffuse_colour(self):
        viewer = self.start("duo.obj")
        self.assertIn("mode: smooth material", viewer.status)
        self.assertIn("materials:      3\n", viewer.status + "\n")
        cx, cy, r = viewer.first.disc()
        upper, lower = (cx, cy - 0.2 * r), (cx, cy + 0.2 * r)
        # Lit head-on: ambient 0 and diffuse times almost 1.
        self.assertColour(viewer.first.pixel(*upper), fixtures.SKY, 0.98)
        self.assertColour(viewer.first.pixel(*lower), fixtures.CLAY, 0.98)

        colour = viewer.frame_after("c")
        self.assertIn("mode: smooth colour", viewer.status)
        # The colour drives ambient and diffuse: 0.2 of the light model's ambient more.
        self.assertColour(colour.pixel(*upper), fixtures.SKY, 1.18)
        self.assertColour(colour.pixel(*lower), fixtures.CLAY, 1.18)

        unlit = viewer.frame_after("s")
        self.assertIn("mode: colour,", viewer.status)
        self.assertColour(unlit.pixel(*upper), fixtures.SKY, 1.0)
        self.assertQuitsCleanly()


class Texture(ViewerCase):
    def test_texture_shows_the_images_colours(self):
        viewer = self.start("sphere.obj", "--texture", "halves.ppm")
        # Unlit, so the texels show as they are. The sphere map sends normals
        # that point up to the image's right half and down to its left half.
        frame = viewer.frame_after("s", "t")
        self.assertIn("mode: texture,", viewer.status)
        self.assertIn("(sphere map of the normals)", viewer.status)
        cx, cy, r = frame.disc()
        for y, colour in ((cy - 0.5 * r, (0, 0, 255)), (cy + 0.5 * r, (255, 0, 0))):
            for x in (cx - 0.3 * r, cx, cx + 0.3 * r):
                pixel = frame.pixel(x, y)
                for got, want in zip(pixel, colour):
                    self.assertAlmostEqual(got, want, delta=8, msg=str(pixel))
        listed = viewer.frame_after("l")
        self.assertEqual(listed.differs(frame), 0)

        lit = viewer.frame_after("s")
        self.assertIn("mode: smooth texture,", viewer.status)
        red, green, blue = lit.pixel(cx, cy + 0.3 * r)
        self.assertGreater(red, 150)
        self.assertLess(max(green, blue), 10)
        self.assertQuitsCleanly()

    def test_without_an_image_texture_mode_shows_a_checker(self):
        viewer = self.start("sphere.obj")
        frame = viewer.frame_after("s", "t")
        self.assertIn("mode: texture,", viewer.status)
        self.assertGreater(frame.shading_steps()[0], 1)
        self.assertQuitsCleanly()


class RealFiles(ViewerCase):
    """Models as exporters write them: texture maps, transparency, materials
    per face, colours per position."""

    def quadrants(self, frame):
        """The centres of the four quarters of the model's silhouette:
        top left, top right, bottom left, bottom right, as the window shows them."""
        cx, cy, r = frame.disc()
        return [frame.pixel(cx + dx * r / 2, cy + dy * r / 2)
                for dy in (-1, 1) for dx in (-1, 1)]

    def test_texture_map_shows_the_right_way_up(self):
        viewer = self.start("quad.obj")
        self.assertIn("mode: smooth material texture,", viewer.status)
        # Lit head-on by a white light, a white material shows the texels as they are.
        colours = (fixtures.TOP_LEFT, fixtures.TOP_RIGHT, fixtures.BOTTOM_LEFT,
                   fixtures.BOTTOM_RIGHT)
        for pixel, colour in zip(self.quadrants(viewer.first), colours):
            self.assertColour(pixel, [c / 255 for c in colour])
        listed = viewer.frame_after("l")
        self.assertEqual(listed.differs(viewer.first), 0)
        untextured = viewer.frame_after("l", "t")
        self.assertIn("mode: smooth material,", viewer.status)
        for pixel in self.quadrants(untextured):
            self.assertColour(pixel, (1, 1, 1))
        self.assertQuitsCleanly()
        self.assertNotIn("warning", self.viewer.stderr)

    def test_missing_texture_is_a_warning_and_its_materials_go_without(self):
        viewer = self.start("lost.obj")
        title = viewer.xdotool("getwindowname", viewer.window).strip()
        self.assertEqual(title, 'tarnview: lost.obj, 4 vertices, 2 triangles, '
                                'missing texture "nowhere.png"')
        self.assertIn("mode: smooth material texture,", viewer.status)
        # Its own diffuse colour, not the checker that stands in for an image.
        for pixel in self.quadrants(viewer.first):
            self.assertColour(pixel, fixtures.CLAY, 0.98)
        self.assertQuitsCleanly()
        self.assertEqual(re.findall(r"^tarnview: warning: .*$", self.viewer.stderr, re.M),
                         ['tarnview: warning: can\'t show the texture "nowhere.png" of material '
                          '"lost": No such file or directory'])

    def test_translucent_material_is_blended_over_what_is_behind_it(self):
        viewer = self.start("pane.obj")
        cx, cy, r = viewer.first.disc()
        # The pane comes first in the file; the wall behind it must not hide it.
        self.assertColour(viewer.first.pixel(cx, cy),
                          [0.5 * a + 0.5 * b for a, b in zip(fixtures.CLAY, fixtures.SKY)], 0.98)
        self.assertColour(viewer.first.pixel(cx + 0.8 * r, cy), fixtures.SKY, 0.98)
        self.assertQuitsCleanly()

    def test_a_polyline_shows_in_its_material_s_colour(self):
        def longest_run(frame):
            """The most pixels of one row that show clay."""
            return max(sum(1 for x in range(frame.width)
                           if max(abs(p - c * 255) for p, c in
                                  zip(frame.pixel(x, y), fixtures.CLAY)) <= 12)
                       for y in range(frame.height))
        viewer = self.start("wire.obj")
        self.assertGreater(longest_run(viewer.first), viewer.first.width // 4)
        # Unlit, whatever the mode: flat shading and the wire frame keep it.
        self.assertGreater(longest_run(viewer.frame_after("w")), viewer.first.width // 4)
        self.assertQuitsCleanly()

    def test_skipped_lines_are_summed_up_once_per_kind_on_standard_error(self):
        viewer = self.start("curves.obj")
        self.assertQuitsCleanly()
        self.assertEqual(re.findall(r'^curves.obj:(\d+): skipped (\d+) "(\w+)" line',
                                    viewer.stderr, re.M),
                         [("4", "3", "vp"), ("7", "2", "bevel")])
        self.assertEqual(viewer.output().count("skipped"), 0)  # nothing on standard output

    def test_faces_follow_their_own_material_within_a_group(self):
        cx, cy, r = None, None, None
        for args, left, right in ((["panels.obj"], fixtures.SKY, fixtures.CLAY),
                                  (["panels.obj", "--strict"], None, None)):
            with self.subTest(args=args):
                viewer = self.start(*args)
                cx, cy, r = viewer.first.disc()
                got = viewer.first.pixel(cx - r / 2, cy), viewer.first.pixel(cx + r / 2, cy)
                if left:
                    self.assertColour(got[0], left, 0.98)
                    self.assertColour(got[1], right, 0.98)
                else:
                    # The strict reading gives the whole group one material.
                    self.assertEqual(got[0], got[1])
                self.assertQuitsCleanly()

    def test_colours_of_the_positions_without_materials(self):
        viewer = self.start("painted.obj")
        self.assertIn("mode: smooth colour,", viewer.status)
        cx, cy, r = viewer.first.disc()
        # The colour drives ambient and diffuse, as in the colour mode of materials.
        self.assertColour(viewer.first.pixel(cx - r / 2, cy), fixtures.CLAY, 1.18)
        self.assertColour(viewer.first.pixel(cx + r / 2, cy), fixtures.SKY, 1.18)
        wire = viewer.frame_after("w")
        self.assertEqual(wire.pixel(cx - r / 2, cy), wire.pixel(0, 0))
        listed = viewer.frame_after("w", "l")
        self.assertEqual(listed.differs(viewer.first), 0)
        grey = viewer.frame_after("c")
        self.assertIn("mode: smooth,", viewer.status)
        left, right = grey.pixel(cx - r / 2, cy), grey.pixel(cx + r / 2, cy)
        self.assertEqual(left, right)
        self.assertEqual(viewer.frame_after("c").differs(viewer.first), 0)  # and back, silently
        self.assertQuitsCleanly()
        self.assertNotIn("tarnDraw() warning", self.viewer.output())

        # The strict reading has no colours of positions: grey, without materials.
        viewer = self.start("painted.obj", "--strict")
        self.assertIn("mode: smooth,", viewer.status)
        self.assertEqual(viewer.first.differs(grey), 0)
        self.assertQuitsCleanly()


class Maps(ViewerCase):
    """The maps and the light of materials that OpenGL 1.1 can show."""

    def square(self, frame, u, v):
        """The pixel at u, v (0 to 1, v up) of the square that fills the silhouette."""
        cx, cy, r = frame.disc()
        return frame.pixel(cx + (2 * u - 1) * r, cy - (2 * v - 1) * r)

    def test_scale_and_offset_of_a_map_move_its_image(self):
        quadrants = {(0, 1): fixtures.TOP_LEFT, (1, 1): fixtures.TOP_RIGHT,
                     (0, 0): fixtures.BOTTOM_LEFT, (1, 0): fixtures.BOTTOM_RIGHT}
        # Where each quarter of the square, or of one of its quarters, takes its texels.
        cases = [("tiled.obj", 4, lambda i, j: (i % 2, j % 2)),
                 ("shifted.obj", 2, lambda i, j: ((i + 1) % 2, j))]
        for name, cells, texel in cases:
            with self.subTest(name=name):
                frame = self.start(name).first
                for i in range(cells):
                    for j in range(cells):
                        pixel = self.square(frame, (i + 0.5) / cells, (j + 0.5) / cells)
                        self.assertColour(pixel, [c / 255 for c in quadrants[texel(i, j)]])
                self.assertQuitsCleanly()

    def test_alpha_map_makes_part_of_a_pane_see_through(self):
        wall = [0.98 * c for c in fixtures.SKY]
        for name, upper, lower in (("stencil.obj", fixtures.CLAY, fixtures.CLAY),
                                   ("stencilled.obj", fixtures.TOP_RIGHT, fixtures.BOTTOM_RIGHT)):
            with self.subTest(name=name):
                viewer = self.start(name)
                cx, cy, r = viewer.first.disc()
                # The pane, nearer, spans about 0.57 of the wall's half width.
                left, right, up, down = cx - 0.28 * r, cx + 0.28 * r, cy - 0.28 * r, cy + 0.28 * r
                self.assertColour(viewer.first.pixel(left, up), wall)
                self.assertColour(viewer.first.pixel(left, down), wall)
                scale = 1 if upper is fixtures.CLAY else 1 / 255
                self.assertColour(viewer.first.pixel(right, up), [scale * c for c in upper], 0.98)
                self.assertColour(viewer.first.pixel(right, down), [scale * c for c in lower],
                                  0.98)
                self.assertEqual(viewer.frame_after("l").differs(viewer.first), 0)
                # Without textures the map goes too: the pane is whole.
                opaque = viewer.frame_after("l", "t")
                self.assertColour(opaque.pixel(left, up), fixtures.CLAY if scale == 1 else
                                  (1, 1, 1), 0.98)
                self.assertQuitsCleanly()

    def test_specular_highlight_stays_white_under_a_texture(self):
        viewer = self.start("shiny.obj", "--texture", "dark.ppm")
        cx, cy, r = viewer.first.disc()
        # Head-on the highlight adds Ks to Kd; at 0.6 of the radius only the diffuse
        # light is left, below Kd.
        centre, aside = (cx, cy), (cx + 0.6 * r, cy)
        self.assertColour(viewer.first.pixel(*centre), (1, 1, 1))
        diffuse = viewer.first.pixel(*aside)
        self.assertLess(diffuse[0], 0.5 * 255)
        self.assertColour(diffuse, [diffuse[0] / 255] * 3, delta=2)
        # The texture tints the diffuse light, not the highlight.
        textured = viewer.frame_after("t")
        self.assertIn("mode: smooth material texture,", viewer.status)
        self.assertColour(textured.pixel(*centre), (1, 1, 1))
        self.assertColour(textured.pixel(*aside), (diffuse[0] / 255 * 200 / 255, 0, 0), delta=4)
        self.assertEqual(viewer.frame_after("l").differs(textured), 0)
        self.assertQuitsCleanly()

        # The passes of a highlight leave the translucent materials after it blended.
        viewer = self.start("glassy.obj")
        self.assertEqual(viewer.frame_after("l").differs(viewer.first), 0)
        self.assertQuitsCleanly()

    def test_specular_map_colours_the_highlight(self):
        viewer = self.start("gleam.obj")
        colours = {(0.25, 0.75): fixtures.TOP_LEFT, (0.75, 0.75): fixtures.TOP_RIGHT,
                   (0.25, 0.25): fixtures.BOTTOM_LEFT, (0.75, 0.25): fixtures.BOTTOM_RIGHT}
        # A black square facing the light: all it shows is its highlight.
        for (u, v), colour in colours.items():
            self.assertColour(self.square(viewer.first, u, v), [c / 255 for c in colour])
        self.assertQuitsCleanly()

    def test_emission_makes_an_unlit_square_bright(self):
        viewer = self.start("glow.obj")
        self.assertColour(self.square(viewer.first, 0.5, 0.5), (0.9, 0.6, 0.1))
        # The colour mode has no glow: the square turns from the light.
        dark = viewer.frame_after("c")
        self.assertColour(dark.pixel(*viewer.first.disc()[:2]), (0.16, 0.16, 0.16))
        self.assertQuitsCleanly()

        viewer = self.start("glowmap.obj")
        self.assertIn("mode: smooth material texture,", viewer.status)
        self.assertColour(self.square(viewer.first, 0.75, 0.75),
                          [c / 255 for c in fixtures.TOP_RIGHT])
        self.assertColour(self.square(viewer.first, 0.25, 0.25),
                          [c / 255 for c in fixtures.BOTTOM_LEFT])
        self.assertQuitsCleanly()


class Controls(ViewerCase):
    def test_mouse_rotates_zooms_and_resets(self):
        viewer = self.start("sphere.obj")
        start = viewer.frame_after("f")
        _, _, radius = start.disc()

        viewer.drag(1, 15, 0)  # half a facet around the vertical axis
        turned = viewer.frame_after()
        self.assertGreater(turned.differs(start), start.width * start.height // 50)
        self.assertAlmostEqual(turned.disc()[2], radius, delta=2)

        viewer.drag(3, 0, -50)  # up: enlarges
        zoomed = viewer.frame_after()
        self.assertGreater(zoomed.disc()[2], 1.4 * radius)

        viewer.click(2)
        self.assertEqual(viewer.frame_after().differs(start), 0)
        self.assertQuitsCleanly()

    def test_keys_print_the_controls_and_the_librarys_warnings_once(self):
        viewer = self.start("sphere.obj")
        viewer.frame_after("h")
        self.assertIn("tarnview controls:", viewer.output())

        mark = len(viewer.lines)
        # Each key asks again for what the model lacks: the warning comes once.
        for keys in (["c"], ["m"], ["c"], ["m", "c", "m"], ["x", "x"]):
            viewer.frame_after(*keys)
        output = viewer.output(mark)
        self.assertEqual(output.count("tarnDraw() warning: color render mode requested with no "
                                      "materials defined."), 1, output)
        self.assertEqual(output.count("tarnDraw() warning: material render mode requested with "
                                      "no materials defined."), 1, output)
        self.assertIn("mode: smooth, immediate drawing", viewer.status)
        self.assertEqual(output.count("tarnDraw() warning"), 2, output)
        self.assertQuitsCleanly()

    def test_crease_keys_do_not_repeat_the_warning_of_a_stray_position(self):
        # Counted once when the model is prepared, never on a recomputation.
        viewer = self.start("stray.obj")
        for keys in (["minus"], ["minus", "plus"], ["equal"]):
            viewer.frame_after(*keys)
        self.assertIn("(crease angle 90 degrees)", viewer.status)
        self.assertQuitsCleanly()
        self.assertEqual(viewer.stderr.count("w/o a triangle"), 1, viewer.stderr)
        self.assertIn("tarnVertexNormals(): 1 vertex w/o a triangle\n", viewer.stderr)

    def test_title_shows_the_frame_rate(self):
        viewer = self.start("sphere.obj")
        title_pattern = r"^tarnview: sphere.obj, 362 vertices, 720 triangles, \d+ fps$"
        for _ in range(WAIT * 10):
            title = viewer.xdotool("getwindowname", viewer.window).strip()
            if re.match(title_pattern, title):
                break
            threading.Event().wait(0.1)
        self.assertRegex(title, title_pattern)
        self.assertQuitsCleanly()


if __name__ == "__main__":
    unittest.main(verbosity=2)
