"""veltrane-plan's text report, its version and its flags, checked against its own --json.

Run by ctest like cli_test.py (same environment).
"""
import json
import math
import os
import re
import shutil
import tempfile
import unittest

from cli_test import ARM, DENSE, LIMITS, USAGE_ERROR, run


def report_of(path, *extra):
    """The JSON and the text report of one run of the planner alone (--plan-only)."""
    extra = ("--plan-only",) + extra
    completed = run(path, *LIMITS, "--json", *extra)
    assert completed.returncode == 0, completed.stderr
    text = run(path, *LIMITS, *extra)
    assert text.returncode == 0, text.stderr
    return json.loads(completed.stdout), text.stdout.decode()


def ratio_rows(text, heading):
    """The cells of the table under `heading`: one (joint, [(percent text, marked)]) per joint."""
    lines = text.split(heading, 1)[1].splitlines()[2:]
    rows = []
    for line in lines:
        if not line.strip():
            break
        cells = re.findall(r"(\d+\.\d+)( !)?", line)
        rows.append([(value, bool(mark)) for value, mark in cells])
    return rows


class Report(unittest.TestCase):

    def test_the_retimed_timing_leads(self):
        """Without a flag the report opens with the retimed timing, the planner's follows."""
        completed = run(DENSE, *LIMITS, "--json", "--feasible")
        report = json.loads(completed.stdout)
        text = run(DENSE, *LIMITS, "--feasible").stdout.decode()
        retimed = text.index("Retimed timing, the one to drive (the default): retimed %s s, "
                             "stretched %s s, no timing shorter than %s s."
                             % ("%.6g" % report["total_duration"],
                                "%.6g" % report["stretched"]["total_duration"],
                                "%.6g" % report["lower_bound"]))
        planned = text.index("Planner's timing (the retime's start; --feasible stretches it):")
        self.assertLess(retimed, planned)
        self.assertLess(text.index("The retimed timing keeps every limit"), planned)
        self.assertGreater(text.index("The planned timing EXCEEDS the limits"), planned)
        self.assertNotIn("Run again", text)  # the timing to drive keeps the limits

    def test_how_the_iteration_ended(self):
        # (path, extra flags, converges): a converging run keeps its last iteration; otherwise
        # the planner runs all max_iterations + 1.
        cases = ((ARM, [], True), (DENSE, ["--max-iterations", "0"], False),
                 (DENSE, ["--max-iterations", "3"], False))
        for path, extra, converges in cases:
            with self.subTest(path=os.path.basename(path), extra=extra):
                report, text = report_of(path, *extra)
                kept = report["iterations"]
                if converges:
                    self.assertLess(report["convergence_metric"], 1e-3)
                    expected = ("iterations: kept iteration %d of %d run (converged: metric below "
                                "the threshold 0.001)\n" % (kept, kept))
                else:
                    cap = int(extra[1])
                    self.assertLessEqual(kept, cap + 1)
                    expected = ("iterations: kept iteration %d of %d run (not converged: stopped "
                                "at the cap, --max-iterations %d; the kept one has the smallest "
                                "metric)\n" % (kept, cap + 1, cap))
                self.assertIn(expected, text)

    def test_every_excess_shows_as_one(self):
        """A ratio above 1 prints above 100 % and marked, however small the excess."""
        report, text = report_of(DENSE, "--feasible")
        for heading, ratios in (("every joint (! marks a limit exceeded):", report["peak_ratios"]),
                                ("after the stretch:", report["stretched"]["peak_ratios"])):
            rows = ratio_rows(text, heading)
            self.assertEqual(len(rows), len(ratios))
            for joint, (cells, expected) in enumerate(zip(rows, ratios)):
                for (cell, marked), key in zip(cells, ("velocity", "acceleration", "jerk")):
                    ratio = expected[key]
                    with self.subTest(heading=heading, joint=joint, quantity=key):
                        decimals = len(cell.split(".")[1])
                        self.assertGreaterEqual(decimals, 4)
                        self.assertLessEqual(abs(float(cell) - 100.0 * ratio),
                                             0.5 * 10.0 ** -decimals * (1 + 1e-9) + 1e-12)
                        self.assertEqual(marked, ratio > 1.0)
                        if ratio != 1.0:
                            self.assertNotEqual(float(cell), 100.0, "looks exact: " + cell)
        # The stretched timing's closest peak lies just under its limit: shown with the decimals
        # that tell it from 100 %.
        self.assertIn("The stretched timing keeps every limit", text)

    def test_a_tiny_excess_is_marked(self):
        # Rounded to whole percents the planned arm path would look exact; its excesses are
        # parts per million.
        report, text = report_of(ARM)
        over = [ratio for joint in report["peak_ratios"] for ratio in joint.values()
                if 1.0 < ratio < 1.001]
        self.assertTrue(over, "the arm path has no tiny excess any more: pick another case")
        for cells in ratio_rows(text, "every joint (! marks a limit exceeded):"):
            for cell, marked in cells:
                self.assertEqual(marked, float(cell) > 100.0, cell)

    def test_segments_and_the_verdict(self):
        report, text = report_of(DENSE)
        joints = report["peak_ratios"]
        worst = max(joints, key=lambda r: max(r["velocity"], math.sqrt(r["acceleration"]),
                                              math.cbrt(r["jerk"])))
        self.assertRegex(text, r"EXCEEDS the limits: joint \d+ reaches %.4f %% of its jerk limit "
                         r"\(%s %% over\)" % (100.0 * worst["jerk"],
                                               re.escape("%.4g" % ((worst["jerk"] - 1.0) * 100.0))))
        self.assertIn("Run again without --plan-only (a retimed timing that keeps them) or with "
                      "--feasible", text)
        rows = [fields for fields in (line.split() for line in text.splitlines())
                if len(fields) >= 5 and fields[0].isdigit()
                and fields[-1] in ("velocity", "acceleration", "jerk")]
        self.assertEqual(len(rows), len(report["segment_durations"]))
        for index, fields in enumerate(rows):
            self.assertEqual(int(fields[0]), index)
            self.assertAlmostEqual(float(fields[1]), report["segment_durations"][index], places=6)
            self.assertAlmostEqual(float(fields[2]), report["segment_scales"][index], places=6)

    def test_totals_are_rounded_for_reading(self):
        report, text = report_of(DENSE, "--feasible")
        self.assertIn("total duration: %s s\n" % ("%.6g" % report["total_duration"]), text)
        feasible = report["stretched"]
        self.assertIn("stretched total duration: %s s (every duration times %s)\n"
                      % ("%.6g" % feasible["total_duration"], "%.6g" % feasible["stretch_factor"]),
                      text)
        self.assertIn("convergence metric: %s\n" % ("%.6g" % report["convergence_metric"]), text)


class Conventions(unittest.TestCase):

    def test_version(self):
        completed = run("--version")
        self.assertEqual(completed.returncode, 0)
        self.assertRegex(completed.stdout.decode(), r"^veltrane-plan \d+\.\d+\.\d+\n$")
        self.assertEqual(completed.stderr, b"")

    def test_help_states_the_waypoint_minimum_and_the_defaults(self):
        text = run("--help").stdout.decode()
        self.assertIn("at least 2 waypoints, 4 with --plan-only", text)
        self.assertIn("(default 0.001)", text)
        self.assertIn("(default 1000)", text)
        self.assertIn('"Defaults" in the README', text)

    def test_the_plot_must_be_svg(self):
        folder = tempfile.mkdtemp(prefix="veltrane_cli_")
        try:
            for name in ("plot.png", "plot.svg.pdf", "plot"):
                with self.subTest(name=name):
                    completed = run(ARM, *LIMITS, "--plot", os.path.join(folder, name))
                    self.assertEqual(completed.returncode, USAGE_ERROR)
                    self.assertIn("does not end in .svg", completed.stderr.decode())
                    self.assertEqual(os.listdir(folder), [])
            completed = run(ARM, *LIMITS, "--plot", os.path.join(folder, "plot.SVG"))
            self.assertEqual(completed.returncode, 0, completed.stderr.decode())
            self.assertEqual(os.listdir(folder), ["plot.SVG"])
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
