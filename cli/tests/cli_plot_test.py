"""veltrane-plan --plot: the SVG rendered by rsvg-convert and read back, pixel by pixel and as
geometry, against the program's own --json.

Run by ctest like cli_test.py (same environment). VELTRANE_KEEP_PLOT=FOLDER keeps the rendered
pictures.
"""
import json
import math
import os
import random
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from cli_test import DENSE, LIMITS, run

SVG = "{http://www.w3.org/2000/svg}"
XLINK = "{http://www.w3.org/1999/xlink}"
QUANTITIES = ("position", "velocity", "acceleration", "jerk")
# The colours of the curves and bands, as the program names them.
PLANNED = "#1f5fbf"
STRETCHED = "#2e9e44"
RETIMED = "#e07b00"
BAND = (0xf6, 0xc9, 0xc4)
FAINT = 0.4  # the opacity of a timing that does not lead


def render(svg, png):
    subprocess.run(["rsvg-convert", svg, "-o", png], check=True, timeout=120)
    if os.environ.get("VELTRANE_KEEP_PLOT"):
        shutil.copy(png, os.path.join(os.environ["VELTRANE_KEEP_PLOT"], os.path.basename(png)))
    import matplotlib.image
    return (matplotlib.image.imread(png)[:, :, :3] * 255.0).round().astype(int)


def plot(folder, name, path, *flags):
    """Runs the program on `path` with --json and --plot; returns the report, the SVG's root, its
    pixels and the SVG's name."""
    svg = os.path.join(folder, name + ".svg")
    completed = run(path, *flags, "--json", "--plot", svg)
    assert completed.returncode == 0, completed.stderr
    root = ElementTree.parse(svg).getroot()
    pixels = render(svg, os.path.join(folder, name + ".png"))
    return json.loads(completed.stdout), root, pixels, svg


def noisy_recording(folder, rows=1000, rate=250.0):
    """A 6-joint recording at `rate` Hz: smooth motions with a little noise, rounded to 1e-4 as
    an encoder would."""
    rng = random.Random(3)
    path = os.path.join(folder, "noisy.csv")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(",".join("j%d" % (j + 1) for j in range(6)) + "\n")
        for k in range(rows):
            t = k / rate
            row = [0.6 * math.sin(0.3 * t * (j + 1) + j) + 0.2 * math.sin(2.1 * t + 0.5 * j)
                   + rng.gauss(0.0, 5e-4) for j in range(6)]
            handle.write(",".join("%.4f" % round(value, 4) for value in row) + "\n")
    return path


def frames(root):
    return [e for e in root.iter(SVG + "rect") if e.get("class") == "frame"]


def strip_of(frame):
    strip = {"x": float(frame.get("x")), "y": float(frame.get("y")),
             "width": float(frame.get("width")), "height": float(frame.get("height")),
             "value_min": float(frame.get("data-value-min")),
             "value_max": float(frame.get("data-value-max")),
             "time_max": float(frame.get("data-time-max")), "joint": int(frame.get("data-joint")),
             "quantity": frame.get("data-quantity")}
    if frame.get("data-limit") is not None:
        strip["limit"] = float(frame.get("data-limit"))
    return strip


def row_of(strip, value):
    value = max(strip["value_min"], min(strip["value_max"], value))
    return strip["y"] + (strip["value_max"] - value) / (
        strip["value_max"] - strip["value_min"]) * strip["height"]


def translation(element):
    """The (x, y) of an element's transform="translate(x y)", else (0, 0)."""
    transform = element.get("transform", "")
    if not transform.startswith("translate("):
        return 0.0, 0.0
    x, y = transform[len("translate("):-1].split()
    return float(x), float(y)


def points_of(element):
    """A polygon's points in the picture's coordinates."""
    dx, dy = translation(element)
    return [(x + dx, y + dy) for x, y in (map(float, pair.split(","))
                                          for pair in element.get("points").split())]


def knot_ticks(root, use):
    """The x of every tick a <use class="knots"> draws, in the picture's coordinates."""
    target = use.get(XLINK + "href")
    (path,) = [e for e in root.iter(SVG + "path") if "#" + (e.get("id") or "") == target]
    dx, _ = translation(use)
    return [float(part.split()[0]) + dx for part in path.get("d").split("M")[1:]]


def strips_with_curves(root):
    """Each strip with its curves in drawing order (the elements themselves), its knot tick paths
    and its peak labels (timing index, colour, text)."""
    out = []
    for group in root.iter(SVG + "g"):
        if group.get("class") != "strip":
            continue
        frame = [e for e in group if e.get("class") == "frame"][0]
        curves = [e for e in group.iter(SVG + "polygon") if e.get("class") == "curve"]
        knots = [e for e in group.iter(SVG + "use") if e.get("class") == "knots"]
        labels = [(int(e.get("data-timing")), e.get("fill"), e.text)
                  for e in group.iter(SVG + "text") if e.get("class") == "peak"]
        out.append((strip_of(frame), curves, knots, labels))
    return out


def text_boxes(root):
    """Every text's ink box in the picture, measured with DejaVu Sans (the sans-serif that
    rsvg-convert uses here) by matplotlib: (left, top, right, bottom, text)."""
    from matplotlib.font_manager import FontProperties
    from matplotlib.textpath import text_to_path
    boxes = []
    default_size = float(root.get("font-size"))
    for element in root.iter(SVG + "text"):
        text = element.text or ""
        size = float(element.get("font-size", default_size))
        weight = element.get("font-weight", "normal")
        properties = FontProperties(family="DejaVu Sans", size=size, weight=weight)
        width, height, descent = text_to_path.get_text_width_height_descent(text, properties,
                                                                            ismath=False)
        x, y = float(element.get("x")), float(element.get("y"))
        anchor = element.get("text-anchor", "start")
        left = x - {"start": 0.0, "middle": width / 2.0, "end": width}[anchor]
        box = (left, y - (height - descent), left + width, y + descent)
        if element.get("transform", "").startswith("rotate(-90"):
            # Turned a quarter left about (x, y): the width runs up the picture.
            box = (x + (box[1] - y), y - (box[2] - x), x + (box[3] - y), y - (box[0] - x))
        boxes.append(box + (text,))
    return boxes


class PlotCase(unittest.TestCase):

    def assert_no_text_overlaps(self, root):
        boxes = text_boxes(root)
        width, height = float(root.get("width")), float(root.get("height"))
        for box in boxes:
            self.assertTrue(0.0 <= box[0] and box[2] <= width and 0.0 <= box[1]
                            and box[3] <= height, "outside the picture: %r" % (box,))
        ordered = sorted(boxes)
        for i, first in enumerate(ordered):
            for second in ordered[i + 1:]:
                if second[0] >= first[2]:
                    break
                overlap_x = min(first[2], second[2]) - max(first[0], second[0])
                overlap_y = min(first[3], second[3]) - max(first[1], second[1])
                self.assertFalse(overlap_x > 0.0 and overlap_y > 0.0,
                                 "%r overlaps %r" % (first, second))

    def assert_peaks_drawn_or_labelled(self, root, timings):
        """Every derivative curve reaches its reported peak, or the strip's edge with the peak's
        value written in its colour; every position curve its reported range. `timings`: the
        JSON object of each timing, in the picture's order."""
        for strip, curves, _, labels in strips_with_curves(root):
            by_index = {int(c.get("data-timing")): c for c in curves}
            for index, report in enumerate(timings):
                with self.subTest(joint=strip["joint"], quantity=strip["quantity"], timing=index):
                    points = points_of(by_index[index])
                    top, bottom = min(y for _, y in points), max(y for _, y in points)
                    if strip["quantity"] == "position":
                        low, high = report["position_range"][strip["joint"]]
                        self.assertLessEqual(abs(top - row_of(strip, high)), 0.6)
                        self.assertLessEqual(abs(bottom - row_of(strip, low)), 0.6)
                        continue
                    peak = (report["peak_ratios"][strip["joint"]][strip["quantity"]]
                            * strip["limit"])
                    reach = min(abs(top - row_of(strip, peak)), abs(bottom - row_of(strip, -peak)))
                    self.assertLessEqual(reach, 0.06, "peak %r: rows %r..%r" % (peak, top, bottom))
                    texts = [text for timing, _, text in labels if timing == index]
                    if peak > strip["value_max"]:
                        self.assertTrue({"peak %.4g" % peak, "peak %.4g" % -peak} & set(texts),
                                        "no label of the peak %r among %r" % (peak, texts))
                        colour = by_index[index].get("stroke")
                        self.assertTrue(all(fill == colour for timing, fill, _ in labels
                                            if timing == index))
                    else:
                        self.assertEqual(texts, [])

    def assert_envelopes_bounded(self, root):
        """Each curve holds at most two points per pixel column of its strip."""
        for strip, curves, _, _ in strips_with_curves(root):
            for curve in curves:
                points = points_of(curve)
                self.assertLessEqual(len(points), 2 * int(strip["width"]))
                self.assertTrue(all(strip["x"] <= x <= strip["x"] + strip["width"]
                                    for x, _ in points))


class DensePath(PlotCase):
    """The 7-joint path of 300 waypoints: retimed (leading), planned and stretched."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="veltrane_cli_plot_")
        cls.report, cls.root, cls.pixels, cls.svg = plot(cls.folder, "dense", DENSE, *LIMITS,
                                                         "--feasible")
        cls.timings = [cls.report, cls.report["planned"], cls.report["stretched"]]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_size_and_strips(self):
        height, width = self.pixels.shape[:2]
        self.assertEqual(width, round(float(self.root.get("width"))))
        self.assertEqual(height, round(float(self.root.get("height"))))
        self.assertEqual([strip_of(f)["quantity"] for f in frames(self.root)], list(QUANTITIES) * 7)
        for frame in frames(self.root):
            strip = strip_of(frame)
            if strip["quantity"] != "position":
                self.assertEqual(strip["value_max"], 1.5 * strip["limit"])
                self.assertEqual(strip["value_min"], -strip["value_max"])

    def test_leading_timing_drawn_last_and_strongest(self):
        for strip, curves, _, _ in strips_with_curves(self.root):
            with self.subTest(joint=strip["joint"], quantity=strip["quantity"]):
                self.assertEqual([c.get("data-timing") for c in curves], ["2", "1", "0"])
                self.assertEqual([c.get("stroke") for c in curves], [STRETCHED, PLANNED, RETIMED])
                leading, others = curves[-1], curves[:-1]
                self.assertEqual(float(leading.get("opacity")), 1.0)
                for other in others:
                    self.assertEqual(float(other.get("opacity")), FAINT)
                    self.assertLessEqual(float(other.get("stroke-width")),
                                         float(leading.get("stroke-width")))
        # In the pixels: where the retimed and the planned velocity curves cross the same
        # column, the retimed colour shows, the planned one only faintly.
        red, green, blue = (self.pixels[:, :, k] for k in range(3))
        orange = (abs(red - 0xe0) < 30) & (abs(green - 0x7b) < 30) & (blue < 60)
        strong_blue = (abs(red - 0x1f) < 30) & (abs(green - 0x5f) < 30) & (abs(blue - 0xbf) < 30)
        self.assertGreater(orange.sum(), 50 * strong_blue.sum() + 1000)

    def test_time_axes(self):
        """The frames' time axis is the retimed timing's; the planned one ends within half a
        column of it and shares it; the stretched one, nearly three times as long, has its own,
        spanning the strip, with its times in its colour under the leading axis."""
        retimed, planned, stretched = (t["total_duration"] for t in self.timings)
        for strip, curves, _, _ in strips_with_curves(self.root):
            self.assertEqual(strip["time_max"], retimed)
            axes = [float(c.get("data-time-max")) for c in curves]
            self.assertEqual(axes, [stretched, retimed, retimed])
            right = max(x for c in curves for x, _ in points_of(c))
            for curve in curves:
                # Each curve runs across the whole strip.
                xs = [x for x, _ in points_of(curve)]
                self.assertLessEqual(min(xs) - strip["x"], 1.0)
                self.assertLessEqual(right - max(xs), 1.0)
        texts = [(e.get("fill"), e.text) for e in self.root.iter(SVG + "text")]
        self.assertEqual(texts.count((RETIMED, "retimed (s)")), 7)
        self.assertEqual(texts.count((STRETCHED, "stretched (s)")), 7)
        self.assertEqual(texts.count((PLANNED, "planned (s)")), 0)
        self.assertEqual(sum(1 for fill, text in texts if fill == STRETCHED and text == "20"), 7)
        self.assertEqual(sum(1 for _, text in texts
                             if text == "time (s), each timing on its own axis"), 7)

    def test_position_panel(self):
        """Each joint's first strip holds the positions, spanning every timing's exact range."""
        for strip, curves, _, _ in strips_with_curves(self.root):
            if strip["quantity"] != "position":
                continue
            low = min(t["position_range"][strip["joint"]][0] for t in self.timings)
            high = max(t["position_range"][strip["joint"]][1] for t in self.timings)
            self.assertLess(strip["value_min"], low)
            self.assertGreater(strip["value_max"], high)
            self.assertAlmostEqual((low - strip["value_min"]) / (high - low), 0.08)
        texts = [e.text for e in self.root.iter(SVG + "text")]
        self.assertEqual(texts.count("position"), 7)
        self.assertEqual(texts.count("rad"), 7)
        self.assert_peaks_drawn_or_labelled(self.root, self.timings)

    def test_knot_ticks_in_their_curves_colour(self):
        for strip, curves, knots, _ in strips_with_curves(self.root):
            colour = {c.get("data-timing"): c.get("stroke") for c in curves}
            opacity = {c.get("data-timing"): c.get("opacity") for c in curves}
            self.assertEqual(len(knots), 3)
            for path, timing in zip(knots, self.timings):
                index = path.get("data-timing")
                self.assertEqual(path.get("stroke"), colour[index])
                self.assertEqual(path.get("opacity"), opacity[index])
                # One tick per column holding a knot, on the timing's own axis.
                axis = float(curves[-1 - int(index)].get("data-time-max"))
                ticks = knot_ticks(self.root, path)
                columns = {min(int(t / axis * strip["width"]), int(strip["width"]) - 1)
                           for t in timing["time_knots"]}
                self.assertEqual(sorted(ticks), [strip["x"] + c + 0.5 for c in sorted(columns)])
        # The leading timing's ticks in its colour in the pixels, under the first strip.
        strip = strip_of(frames(self.root)[0])
        bottom = int(strip["y"] + strip["height"])
        row = self.pixels[bottom + 2:bottom + 5]
        rgb = [0xe0, 0x7b, 0x00]
        for knot in self.report["time_knots"][::10]:
            column = int(strip["x"] + knot / strip["time_max"] * strip["width"])
            near = abs(row[:, column - 1:column + 2] - rgb).sum(axis=2).min()
            self.assertLess(near, 60, "no retimed tick at %r" % knot)

    def test_bands_and_curves_in_the_pixels(self):
        import numpy
        band = numpy.abs(self.pixels - numpy.array(BAND)).sum(axis=2) <= 12
        for frame in frames(self.root):
            strip = strip_of(frame)
            if strip["quantity"] == "position":
                continue  # no position limits given: no band
            with self.subTest(joint=strip["joint"], quantity=strip["quantity"]):
                x, y, height = strip["x"], strip["y"], strip["height"]
                left, right = int(x) + 2, int(x + strip["width"]) - 2
                for edge_row in ((y + row_of(strip, strip["limit"])) / 2.0,
                                 (row_of(strip, -strip["limit"]) + y + height) / 2.0):
                    self.assertGreater(band[int(round(edge_row)), left:right].mean(), 0.5)
                inner = band[int(row_of(strip, strip["limit"])) + 3:
                             int(row_of(strip, -strip["limit"])) - 2, left:right]
                self.assertLess(inner.mean(), 0.01)

    def test_labels_and_envelopes(self):
        self.assert_envelopes_bounded(self.root)
        # The planned timing's jerk spikes lie far beyond the strips: labelled in blue.
        labels = [label for _, _, _, found in strips_with_curves(self.root) for label in found]
        self.assertTrue(labels)
        self.assertTrue(all(fill == PLANNED for _, fill, _ in labels))
        texts = [e.text for e in self.root.iter(SVG + "text")]
        for unit in ("rad/s", "rad/s\u00b2", "rad/s\u00b3"):
            self.assertEqual(texts.count(unit), 7, unit)
        self.assertIn("retimed timing (%.4g s, leads)" % self.report["total_duration"], texts)
        self.assertIn("planned timing (%.4g s)" % self.report["planned"]["total_duration"], texts)
        self.assertIn("stretched timing (%.4g s, own time axis)"
                      % self.report["stretched"]["total_duration"], texts)
        self.assert_no_text_overlaps(self.root)


class NoisyRecording(PlotCase):
    """A 4 s recording at 250 Hz with encoder noise, timed row by row: its jerk swings between
    the limits from segment to segment."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="veltrane_cli_plot_")
        path = noisy_recording(cls.folder)
        cls.report, cls.root, cls.pixels, cls.svg = plot(
            cls.folder, "noisy", path, "--vmax", "1", "--amax", "3", "--jmax", "30", "--feasible")
        cls.timings = [cls.report, cls.report["planned"], cls.report["stretched"]]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_jerk_is_an_envelope_not_a_block(self):
        """Within the limits of each jerk strip most pixels are the light envelope or white, not
        the curves' own colours, and every timing still reaches its peak."""
        import numpy
        colours = [numpy.array([int(c[i:i + 2], 16) for i in (1, 3, 5)])
                   for c in (PLANNED, STRETCHED, RETIMED)]
        for strip, curves, _, _ in strips_with_curves(self.root):
            if strip["quantity"] != "jerk":
                continue
            with self.subTest(joint=strip["joint"]):
                top = int(row_of(strip, strip["limit"])) + 2
                bottom = int(row_of(strip, -strip["limit"])) - 2
                inside = self.pixels[top:bottom, int(strip["x"]) + 2:int(strip["x"] +
                                                                          strip["width"]) - 2]
                solid = sum((abs(inside - c).sum(axis=2) < 60).mean() for c in colours)
                self.assertLess(solid, 0.15)
                # Outlined finely, each curve being dense.
                self.assertTrue(all(float(c.get("stroke-width")) < 1.0 for c in curves))
        self.assert_peaks_drawn_or_labelled(self.root, self.timings)
        self.assert_envelopes_bounded(self.root)

    def test_simplified_recording_positions_labelled_for_reading(self):
        """Simplified, the recording's position strips give the motion's extremes, a cubic's
        extremum a hair from zero (next to a row at 0) written as 0."""
        report, root, _, _ = plot(self.folder, "noisy_simplified", noisy_recording(self.folder),
                                  "--vmax", "1", "--amax", "3", "--jmax", "30", "--simplify",
                                  "0.002", "--feasible")
        timings = [report, report["planned"], report["stretched"]]
        for group in root.iter(SVG + "g"):
            if group.get("class") != "strip":
                continue
            strip = strip_of([e for e in group if e.get("class") == "frame"][0])
            if strip["quantity"] != "position":
                continue
            span = strip["value_max"] - strip["value_min"]
            expected = set()
            for value in (min(t["position_range"][strip["joint"]][0] for t in timings),
                          max(t["position_range"][strip["joint"]][1] for t in timings)):
                expected.add("%.4g" % (0.0 if abs(value) < 1e-6 * span else value))
            labels = {e.text for e in group.iter(SVG + "text") if e.get("text-anchor") == "end"}
            self.assertEqual(labels, expected)
            self.assertFalse(any("e-" in text for text in labels), labels)
        self.assert_peaks_drawn_or_labelled(root, timings)
        self.assert_no_text_overlaps(root)

    def test_every_timing_on_its_own_axis(self):
        totals = [t["total_duration"] for t in self.timings]
        self.assertGreater(abs(totals[1] - totals[0]) / totals[0] * 830, 0.5)
        for strip, curves, _, _ in strips_with_curves(self.root):
            self.assertEqual([float(c.get("data-time-max")) for c in curves], totals[::-1])
        texts = [(e.get("fill"), e.text) for e in self.root.iter(SVG + "text")]
        for colour, name in ((RETIMED, "retimed"), (PLANNED, "planned"),
                             (STRETCHED, "stretched")):
            self.assertEqual(texts.count((colour, name + " (s)")), 6)
        self.assert_no_text_overlaps(self.root)


class HardPictures(PlotCase):
    """Paths made to crowd the picture: odd names and units, long limit labels, spikes on both
    sides, many joints, many waypoints, position limits, the planner's timing alone."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="veltrane_cli_plot_")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def write_path(self, name, header, rows):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as handle:
            if header is not None:
                handle.write(header + b"\n")
            for row in rows:
                handle.write(",".join("%.12g" % value for value in row).encode() + b"\n")
        return path

    def test_names_are_escaped_and_texts_never_overlap(self):
        # name as written in the header -> as the panel title must show it
        names = [(b"a<b&c>\"d\"", 'a<b&c>"d"'), (b"ctl\x01\x7f", "ctl\ufffd\ufffd"),
                 (b"bad\xff\xc3(", "bad\ufffd\ufffd("), (b"\xe5\x85\xb3\xe8\x8a\x82", "\u5173\u8282"),
                 (b"over\xc0\xafhere", "over\ufffd\ufffdhere"), (b"\xed\xa0\x80x", "\ufffd" * 3 + "x"),
                 (b"long" * 100, None)]
        rows = [[0.3 * math.sin(1.7 * k + j) * (1 + k % 3) for j in range(len(names))]
                for k in range(12)]
        path = self.write_path("names.csv", b",".join(raw for raw, _ in names), rows)
        report, root, _, _ = plot(self.folder, "names", path, "--vmax", "123456,0.001,2,2,2,2,2",
                                  "--amax", "0.5", "--jmax", "2", "--max-iterations", "0",
                                  "--unit", "millimetre", "--plan-only")
        titles = [e.text for e in root.iter(SVG + "text")
                  if (e.text or "").startswith("joint ")]
        self.assertEqual(titles[:-1], ["joint %d: %s" % (j, shown) for j, (_, shown) in
                                       enumerate(names[:-1])])
        # A name too long for the panel is cut, and says so.
        self.assertRegex(titles[-1], "^joint 6: (long)+l?o?n?g?\u2026$")
        texts = [e.text for e in root.iter(SVG + "text")]
        self.assertIn("millimetre/s\u00b3", texts)
        self.assertEqual(texts.count("millimetre"), 7)
        # No update leaves spikes far beyond the limits on both sides.
        self.assert_peaks_drawn_or_labelled(root, [report])
        self.assert_no_text_overlaps(root)

    def test_position_limits_shaded_and_labelled(self):
        """With --qmin/--qmax the position strip reaches the limits, shades beyond them and
        labels them; a motion that passes a limit shows it."""
        rows = [[0.0, 0.0], [0.5, 0.2], [1.0, 0.9], [1.0, 1.0], [0.4, 0.5]]
        path = self.write_path("limits.csv", b"a,b", rows)
        report, root, pixels, _ = plot(self.folder, "limits", path, *LIMITS,
                                       "--qmin", "-0.2,-1", "--qmax", "1,2")
        import numpy
        band = numpy.abs(pixels - numpy.array(BAND)).sum(axis=2) <= 12
        for strip, _, _, _ in strips_with_curves(root):
            if strip["quantity"] != "position":
                continue
            joint = strip["joint"]
            lower, upper = (-0.2, 1.0) if joint == 0 else (-1.0, 2.0)
            self.assertLess(strip["value_min"], lower)
            self.assertGreater(strip["value_max"], upper)
            left, right = int(strip["x"]) + 2, int(strip["x"] + strip["width"]) - 2
            for beyond in (row_of(strip, upper) - 2, row_of(strip, lower) + 2):
                self.assertGreater(band[int(beyond), left:right].mean(), 0.5)
            self.assertLess(band[int(row_of(strip, 0.5 * (lower + upper))), left:right].mean(),
                            0.01)
        texts = [(e.get("fill"), e.text) for e in root.iter(SVG + "text")]
        for value in ("-0.2", "1", "-1", "2"):
            self.assertIn(("#d62728", value), texts)
        # Joint a's spline passes beyond its waypoint on the limit 1.
        self.assertGreater(report["position_range"][0][1], 1.0)
        self.assert_peaks_drawn_or_labelled(root, [report, report["planned"]])
        self.assert_no_text_overlaps(root)

    def test_plan_only_leads_with_the_stretch(self):
        """--plan-only --feasible: the stretched timing (the one --sample samples) leads."""
        report, root, _, _ = plot(self.folder, "plan_only", DENSE, *LIMITS, "--plan-only",
                                  "--feasible")
        for _, curves, knots, _ in strips_with_curves(root):
            self.assertEqual([c.get("stroke") for c in curves], [PLANNED, STRETCHED])
            self.assertEqual(curves[-1].get("opacity"), "1")
            self.assertEqual([k.get("stroke") for k in knots], [STRETCHED, PLANNED])
        self.assertEqual(strip_of(frames(root)[0])["time_max"],
                         report["stretched"]["total_duration"])
        self.assert_peaks_drawn_or_labelled(root, [report["stretched"], report])
        self.assert_no_text_overlaps(root)

    def test_size_is_bounded_whatever_the_path(self):
        # Many joints: the first 16 get a panel, and the picture says so.
        rows = [[math.sin(0.3 * k + 0.1 * j) for j in range(40)] for k in range(8)]
        path = self.write_path("wide.csv", None, rows)
        _, root, _, _ = plot(self.folder, "wide", path, *LIMITS, "--max-iterations", "0")
        self.assertEqual(len(frames(root)), 4 * 16)
        texts = [e.text for e in root.iter(SVG + "text")]
        self.assertIn("joints 16 to 39 are not drawn: the plot shows the first 16", texts)
        self.assert_no_text_overlaps(root)

        # Many waypoints: thinned to the pixel columns, and still every peak where it is.
        count = 30000
        rows = [[0.8 * math.sin(6.0 * math.pi * (j + 1) * k / count + j)
                 + 0.01 * math.sin(0.9 * k + j) for j in range(3)] for k in range(count)]
        path = self.write_path("long.csv", None, rows)
        report, root, _, svg = plot(self.folder, "long", path, *LIMITS, "--max-iterations", "1",
                                    "--feasible")
        self.assertLess(os.path.getsize(svg), 700_000)
        self.assert_envelopes_bounded(root)
        self.assert_peaks_drawn_or_labelled(root, [report, report["planned"],
                                                   report["stretched"]])


if __name__ == "__main__":
    unittest.main()
