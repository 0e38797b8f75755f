"""veltrane-plan --plot: the SVG rendered by rsvg-convert and read back, pixel by pixel and as
geometry, against the program's own --json.

Run by ctest like cli_test.py (same environment). VELTRANE_KEEP_PLOT=FOLDER keeps the rendered
pictures.
"""
import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from cli_test import DENSE, LIMITS, run

SVG = "{http://www.w3.org/2000/svg}"
QUANTITIES = ("velocity", "acceleration", "jerk")
# The colours of the curves and bands, as the program names them.
PLANNED = "#1f5fbf"
STRETCHED = "#2e9e44"
BAND = (0xf6, 0xc9, 0xc4)


def render(svg, png):
    subprocess.run(["rsvg-convert", svg, "-o", png], check=True, timeout=120)
    if os.environ.get("VELTRANE_KEEP_PLOT"):
        shutil.copy(png, os.path.join(os.environ["VELTRANE_KEEP_PLOT"], os.path.basename(png)))
    import matplotlib.image
    return (matplotlib.image.imread(png)[:, :, :3] * 255.0).round().astype(int)


def plot(folder, name, path, *flags):
    """Plans `path` with --plan-only, --json and --plot (the planned and the stretched timing;
    the retimed one: cli_retime_test.py); returns the report, the SVG's root and its pixels."""
    svg = os.path.join(folder, name + ".svg")
    completed = run(path, *flags, "--plan-only", "--json", "--plot", svg)
    assert completed.returncode == 0, completed.stderr
    root = ElementTree.parse(svg).getroot()
    pixels = render(svg, os.path.join(folder, name + ".png"))
    return json.loads(completed.stdout), root, pixels, svg


def frames(root):
    return [e for e in root.iter(SVG + "rect") if e.get("class") == "frame"]


def strip_of(frame):
    return {"x": float(frame.get("x")), "y": float(frame.get("y")),
            "width": float(frame.get("width")), "height": float(frame.get("height")),
            "value_max": float(frame.get("data-value-max")), "limit": float(frame.get("data-limit")),
            "time_max": float(frame.get("data-time-max")), "joint": int(frame.get("data-joint")),
            "quantity": frame.get("data-quantity")}


def row_of(strip, value):
    value = max(-strip["value_max"], min(strip["value_max"], value))
    return strip["y"] + (strip["value_max"] - value) / (2.0 * strip["value_max"]) * strip["height"]


def strips_with_curves(root):
    """Each strip with its curves' points, by stroke colour."""
    out = []
    for group in root.iter(SVG + "g"):
        if group.get("class") != "strip":
            continue
        frame = [e for e in group if e.get("class") == "frame"][0]
        curves = {}
        for line in group.iter(SVG + "polyline"):
            points = [tuple(map(float, pair.split(","))) for pair in line.get("points").split()]
            curves[line.get("stroke")] = points
        labels = [(e.get("fill"), e.text) for e in group.iter(SVG + "text")
                  if e.get("class") == "peak"]
        out.append((strip_of(frame), curves, labels))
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

    def assert_peaks_drawn_or_labelled(self, report, root, timings):
        """Every curve reaches its reported peak, or the strip's edge with the peak's value
        written beside it. `timings`: (colour, peak ratios) per timing."""
        for strip, curves, labels in strips_with_curves(root):
            for colour, ratios in timings:
                with self.subTest(joint=strip["joint"], quantity=strip["quantity"],
                                  colour=colour):
                    points = curves[colour]
                    peak = ratios[strip["joint"]][strip["quantity"]] * strip["limit"]
                    top, bottom = min(y for _, y in points), max(y for _, y in points)
                    reach = min(abs(top - row_of(strip, peak)), abs(bottom - row_of(strip, -peak)))
                    self.assertLessEqual(reach, 0.06, "peak %r: rows %r..%r" % (peak, top, bottom))
                    if peak > strip["value_max"]:
                        texts = [text for fill, text in labels if fill == colour]
                        self.assertTrue({"peak %.4g" % peak, "peak %.4g" % -peak} & set(texts),
                                        "no label of the peak %r among %r" % (peak, texts))
                    else:
                        self.assertEqual([text for fill, text in labels if fill == colour], [])


class Picture(PlotCase):
    """The dense path, planned and stretched."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="veltrane_cli_plot_")
        cls.report, cls.root, cls.pixels, cls.svg = plot(cls.folder, "dense", DENSE, *LIMITS,
                                                         "--feasible")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def curve_mask(self, which):
        """Pixels of a curve, also where antialiasing blends it with white or with the band."""
        red, green, blue = (self.pixels[:, :, k] for k in range(3))
        if which == "planned":
            return (blue - red > 50) & (blue - green > 25)
        return (green - red > 30) & (green - blue > 30)

    def test_size_is_the_declared_one(self):
        height, width = self.pixels.shape[:2]
        self.assertEqual(width, round(float(self.root.get("width"))))
        self.assertEqual(height, round(float(self.root.get("height"))))
        self.assertEqual(len(frames(self.root)), 3 * 7)

    def test_strips_span_one_and_a_half_limits(self):
        for frame in frames(self.root):
            strip = strip_of(frame)
            self.assertEqual(strip["value_max"], 1.5 * strip["limit"])

    def test_bands_and_curves_in_the_pixels(self):
        import numpy
        planned, stretched = self.curve_mask("planned"), self.curve_mask("stretched")
        band = numpy.abs(self.pixels - numpy.array(BAND)).sum(axis=2) <= 12
        for frame in frames(self.root):
            strip = strip_of(frame)
            with self.subTest(joint=strip["joint"], quantity=strip["quantity"]):
                x, y, height = strip["x"], strip["y"], strip["height"]
                left, right = int(x) + 2, int(x + strip["width"]) - 2
                top, bottom = int(y) + 1, int(y + height) - 1
                # The band: the rows beyond the limit, at both edges, mostly band coloured.
                for edge_row in ((y + row_of(strip, strip["limit"])) / 2.0,
                                 (row_of(strip, -strip["limit"]) + y + height) / 2.0):
                    self.assertGreater(band[int(round(edge_row)), left:right].mean(), 0.5)
                # Between the limits there is no band colour.
                inner = band[int(row_of(strip, strip["limit"])) + 3:
                             int(row_of(strip, -strip["limit"])) - 2, left:right]
                self.assertLess(inner.mean(), 0.01)
                # Each curve reaches as high (or as low) as its reported peak, or the edge.
                for mask, ratios in ((planned, self.report["peak_ratios"]),
                                     (stretched, self.report["stretched"]["peak_ratios"])):
                    rows = mask[top:bottom, left:right].any(axis=1).nonzero()[0] + top
                    peak = ratios[strip["joint"]][strip["quantity"]] * strip["limit"]
                    reach = min(abs(rows.min() - row_of(strip, peak)),
                                abs(rows.max() - row_of(strip, -peak)))
                    self.assertLessEqual(reach, 2.5, "peak %r: rows %d..%d" %
                                         (peak, rows.min(), rows.max()))
                # Both timings start at rest: a curve passes through velocity 0 at the left edge.
                if strip["quantity"] == "velocity":
                    rows = (planned | stretched)[top:bottom, int(x) + 2].nonzero()[0] + top
                    self.assertLessEqual(numpy.abs(rows - row_of(strip, 0.0)).min(), 2.5)

    def test_peaks_are_drawn_where_they_are_or_labelled(self):
        self.assert_peaks_drawn_or_labelled(
            self.report, self.root, ((PLANNED, self.report["peak_ratios"]),
                                     (STRETCHED, self.report["stretched"]["peak_ratios"])))
        # The planned timing's jerk spikes lie far beyond the strips: some are labelled.
        labelled = [text for _, _, labels in strips_with_curves(self.root)
                    for _, text in labels]
        self.assertTrue(labelled)

    def test_knot_times_are_marked_under_each_strip(self):
        red, green, blue = (self.pixels[:, :, k] for k in range(3))
        grey = (abs(red - green) < 10) & (abs(green - blue) < 10) & (red > 120) & (red < 240)
        purple = (blue - green > 15) & (red - green > 5)
        for frame in frames(self.root)[:3]:
            strip = strip_of(frame)
            bottom = strip["y"] + strip["height"]
            for mask, knots, rows in ((grey, self.report["time_knots"], (1, 4)),
                                      (purple, self.report["stretched"]["time_knots"], (5, 8))):
                band = mask[int(bottom) + rows[0]:int(bottom) + rows[1] + 1]
                for knot in knots:
                    column = int(strip["x"] + knot / strip["time_max"] * strip["width"])
                    self.assertTrue(band[:, column - 1:column + 2].any(),
                                    "no tick at time %r" % knot)

    def test_stretched_curves_run_longer(self):
        """The stretched timing ends at its own, later, total duration on the common time axis."""
        strip = strip_of(frames(self.root)[0])
        y, height = int(strip["y"]), int(strip["height"])
        columns_planned = self.curve_mask("planned")[y:y + height].any(axis=0).nonzero()[0]
        columns_stretched = self.curve_mask("stretched")[y:y + height].any(axis=0).nonzero()[0]
        planned_end = strip["x"] + self.report["total_duration"] / strip["time_max"] * strip["width"]
        self.assertLessEqual(abs(columns_planned.max() - planned_end), 3.0)
        self.assertLessEqual(abs(columns_stretched.max() - (strip["x"] + strip["width"])), 3.0)

    def test_units_legend_and_no_overlapping_text(self):
        texts = [e.text for e in self.root.iter(SVG + "text")]
        for unit in ("rad/s", "rad/s\u00b2", "rad/s\u00b3"):
            self.assertEqual(texts.count(unit), 7, unit)
        self.assertEqual(texts.count("time (s)"), 7)
        self.assertIn("planned timing (%.4g s)" % self.report["total_duration"], texts)
        self.assertIn("stretched timing (%.4g s)" % self.report["stretched"]["total_duration"],
                      texts)
        self.assert_no_text_overlaps(self.root)


class HardPictures(PlotCase):
    """Paths made to crowd the picture: odd names and units, long limit labels, spikes on both
    sides, many joints, many waypoints."""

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
                                  "--unit", "millimetre")
        titles = [e.text for e in root.iter(SVG + "text")
                  if (e.text or "").startswith("joint ")]
        self.assertEqual(titles[:-1], ["joint %d: %s" % (j, shown) for j, (_, shown) in
                                       enumerate(names[:-1])])
        # A name too long for the panel is cut, and says so.
        self.assertRegex(titles[-1], "^joint 6: (long)+l?o?n?g?\u2026$")
        texts = [e.text for e in root.iter(SVG + "text")]
        self.assertIn("millimetre/s\u00b3", texts)
        # One iteration leaves spikes far beyond the limits on both sides.
        self.assert_peaks_drawn_or_labelled(report, root, ((PLANNED, report["peak_ratios"]),))
        self.assert_no_text_overlaps(root)

    def test_size_is_bounded_whatever_the_path(self):
        # Many joints: the first 16 get a panel, and the picture says so.
        rows = [[math.sin(0.3 * k + 0.1 * j) for j in range(40)] for k in range(8)]
        path = self.write_path("wide.csv", None, rows)
        _, root, _, _ = plot(self.folder, "wide", path, *LIMITS, "--max-iterations", "0")
        self.assertEqual(len(frames(root)), 3 * 16)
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
        self.assertLess(os.path.getsize(svg), 1_000_000)
        for strip, curves, _ in strips_with_curves(root):
            for points in curves.values():
                self.assertLessEqual(len(points), 2 * int(strip["width"]))
        self.assert_peaks_drawn_or_labelled(
            report, root, ((PLANNED, report["peak_ratios"]),
                           (STRETCHED, report["stretched"]["peak_ratios"])))


if __name__ == "__main__":
    unittest.main()
