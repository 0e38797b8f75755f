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
    completed = run(path, *LIMITS, "--json", *(flag for flag in extra if flag != "--segments"))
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
                        # Four decimals, rounded to the nearest but never across 100.
                        self.assertEqual(len(cell.split(".")[1]), 4, cell)
                        self.assertLessEqual(abs(float(cell) - 100.0 * ratio), 1e-4 + 1e-12)
                        self.assertEqual(marked, ratio > 1.0)
                        if ratio != 1.0:
                            self.assertNotEqual(float(cell), 100.0, "looks exact: " + cell)
                            self.assertEqual(float(cell) > 100.0, ratio > 1.0, cell)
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
        report, text = report_of(DENSE, "--segments")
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

    def test_peaks_at_the_limit_read_as_four_decimals(self):
        # The arm retimed to rest has peaks a few ulps under their limits: they read 99.9999, not
        # 99.99999999999999, and the columns stay aligned.
        completed = run(ARM, *LIMITS, "--rest-to-rest", "--json")
        report = json.loads(completed.stdout)
        text = run(ARM, *LIMITS, "--rest-to-rest").stdout.decode()
        self.assertTrue(any(1.0 - 1e-12 < joint[key] < 1.0 for joint in report["peak_ratios"]
                            for key in joint), "no peak just under its limit: pick another case")
        self.assertNotRegex(text, r"\d\d\.\d{6,}")
        table = text.split("peak as % of the limit, retimed:\n", 1)[1].split("\n\n", 1)[0]
        self.assertEqual(len({len(line.rstrip()) for line in table.splitlines()[1:]}), 1, table)
        self.assertIn("99.9999", table)

    def test_summary_first_and_segments_on_request(self):
        """The report opens with every timing's total, limits, largest peaks, the bound and the
        kept rows; the planner's per-segment table comes only with --segments."""
        for path, extra in ((DENSE, ["--feasible"]), (DENSE, ["--simplify", "0.01"]),
                            (ARM, ["--plan-only"])):
            with self.subTest(path=os.path.basename(path), extra=extra):
                report = json.loads(run(path, *LIMITS, "--json", *extra).stdout)
                text = run(path, *LIMITS, *extra).stdout.decode()
                summary = text.split("summary (the first timing leads", 1)[1].split("\n\n")[0]
                timings = [("retimed", report)] if "planned" in report else []
                timings.append(("planned", report.get("planned", report)))
                if "stretched" in report:
                    timings.append(("stretched", report["stretched"]))
                lines = summary.splitlines()[2:]
                for (name, timing), line in zip(timings, lines):
                    fields = line.split()
                    self.assertEqual(fields[0], name, line)
                    self.assertEqual(fields[1], "%.6g" % timing["total_duration"], line)
                    self.assertEqual(fields[3], "kept" if timing["within_limits"] else "EXCEEDED")
                    for key in ("velocity", "acceleration", "jerk"):
                        largest = max(joint[key] for joint in timing["peak_ratios"])
                        shown = re.search(r"%s (\d+\.\d{4})( !)? " % key, line)
                        self.assertIsNotNone(shown, line)
                        self.assertLessEqual(abs(float(shown.group(1)) - 100 * largest), 1e-4)
                        self.assertEqual(bool(shown.group(2)), largest > 1.0, line)
                if "lower_bound" in report:
                    # With --simplify the bound is the one for motions within the tolerance.
                    which = ("within the tolerance of every row" if "source_rows" in report
                             else "through these waypoints")
                    self.assertIn("bound: no timing %s is shorter than %s s"
                                  % (which, "%.6g" % report["lower_bound"]), summary)
                if "source_rows" in report:
                    self.assertIn("kept rows: %d of 300" % len(report["source_rows"]), summary)
                segments = len(report.get("planned", report)["segment_durations"])
                self.assertIn("segments: %d (--segments lists each" % segments, text)
                self.assertNotIn("worst joint and quantity", text)
                listed = run(path, *LIMITS, *extra, "--segments").stdout.decode()
                self.assertIn("worst joint and quantity", listed)
        refused = run(ARM, *LIMITS, "--segments", "--json")
        self.assertEqual(refused.returncode, USAGE_ERROR)
        self.assertIn("--segments: the JSON always holds every segment", refused.stderr.decode())

    def test_the_message_line_has_english_and_the_enforce_remedy_is_the_retime(self):
        completed = run(ARM, *LIMITS, "--enforce", "--tolerance", "0")
        self.assertEqual(completed.returncode, 3)
        text = completed.stdout.decode()
        self.assertRegex(text, r"message: ICSP 未收敛：global_scale=[0-9.]+ > 1\.000000\n"
                               r"  in English: The kept iterate's largest scale factor exceeds 1 "
                               r"plus the final scale tolerance\. Remedy: Leave out --enforce")
        for output in (text, completed.stderr.decode()):
            self.assertNotIn("Allow more iterations", output)
            self.assertIn("the retimed timing, the default, keeps every limit", output)

    def test_a_huge_sample_count_is_said_for_reading(self):
        with tempfile.TemporaryDirectory() as folder:
            completed = run(ARM, *LIMITS, "--sample", "1e12", "--out",
                            os.path.join(folder, "s.csv"))
            self.assertEqual(completed.returncode, USAGE_ERROR)
            error = completed.stderr.decode()
            self.assertRegex(error, r"about \d\.\d\de\+12 samples over the \d\.\d{1,5} s timing")
            self.assertNotRegex(error.split("(")[0], r"\d{11,}|\.\d{7,}")
            self.assertEqual(os.listdir(folder), [])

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
