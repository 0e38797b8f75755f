"""veltrane-plan's retimed timing (the default), --rest-to-rest, --period and --simplify against
the trajectory library called directly, its English explanations of the libraries' messages, and the plot of three
timings. Run by ctest with the environment of cli_test.py."""

import ctypes
import json
import math
import os
import sys
import tempfile
import unittest
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_test import ARM, DENSE, LIMITS, Direct, bits, doubles, read_path, run  # noqa: E402
from cli_plot_test import PLANNED, STRETCHED, PlotCase, render  # noqa: E402

RETIMED = "#e07b00"


class RetimeOptions(ctypes.Structure):
    _fields_ = [("rest_to_rest", ctypes.c_int32), ("evaluation_budget", ctypes.c_int32),
                ("period", ctypes.c_double), ("initial_knots", ctypes.POINTER(ctypes.c_double)),
                ("initial_knot_count", ctypes.c_int32), ("reserved", ctypes.c_int32)]


class TimingOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("rest_to_rest", ctypes.c_int32),
                ("period", ctypes.c_double), ("initial_knots", ctypes.c_void_p),
                ("initial_knot_count", ctypes.c_int32), ("evaluation_budget", ctypes.c_int32),
                ("tolerance", ctypes.POINTER(ctypes.c_double)), ("tolerance_count", ctypes.c_int32),
                ("exact_rows", ctypes.c_int32), ("states", ctypes.c_void_p * 4),
                ("progress", ctypes.c_void_p), ("progress_user_data", ctypes.c_void_p),
                ("reserved", ctypes.c_int64 * 2)]


class Library(Direct):
    def __init__(self):
        super().__init__()
        self.trajectory.veltrane_trajectory_lower_bound.restype = ctypes.c_int32
        self.trajectory.veltrane_trajectory_waypoints.restype = ctypes.c_int32
        self.trajectory.veltrane_trajectory_retime.restype = ctypes.c_int32
        self.trajectory.veltrane_trajectory_simplify_retime.restype = ctypes.c_int32

    def describe(self, handle, rows, dof, limits, tolerance=None):
        """What the JSON's retimed object holds, from a trajectory the library made; with a
        tolerance, the bound is the one for motions within it of every row."""
        count = self.trajectory.veltrane_trajectory_waypoint_count(handle)
        knots = (ctypes.c_double * count)()
        assert self.trajectory.veltrane_trajectory_time_knots(handle, knots) == 0
        positions = (ctypes.c_double * (count * dof))()
        assert self.trajectory.veltrane_trajectory_waypoints(handle, positions) == 0
        ratios, within = self.check(handle, dof, limits)
        bound = ctypes.c_double()
        flat = doubles([value for row in rows for value in row])
        options = TimingOptions()
        options.size = ctypes.sizeof(options)
        if tolerance is not None:
            options.tolerance = doubles([tolerance])
            options.tolerance_count = 1
        self.trajectory.veltrane_trajectory_lower_bound_ex.restype = ctypes.c_int32
        assert self.trajectory.veltrane_trajectory_lower_bound_ex(
            flat, len(rows), dof, *limits, ctypes.byref(options), ctypes.byref(bound)) == 0
        return {"waypoints": [list(positions[i * dof:(i + 1) * dof]) for i in range(count)],
                "time_knots": list(knots),
                "segment_durations": [knots[i + 1] - knots[i] for i in range(count - 1)],
                "total_duration": self.trajectory.veltrane_trajectory_duration(handle),
                "peak_ratios": ratios, "within_limits": within,
                "position_range": self.position_range(handle, dof), "position_breaches": [],
                "lower_bound": bound.value}

    def retime(self, rows, vmax, amax, jmax, initial=None, rest_to_rest=False, period=0.0):
        dof = len(rows[0])
        limits = [doubles([limit] * dof) for limit in (vmax, amax, jmax)]
        options = RetimeOptions(1 if rest_to_rest else 0, 0, period, None, 0, 0)
        if initial is not None:
            options.initial_knots = doubles(initial)
            options.initial_knot_count = len(initial)
        handle = ctypes.c_void_p()
        flat = doubles([value for row in rows for value in row])
        assert self.trajectory.veltrane_trajectory_retime(flat, len(rows), dof, *limits,
                                                          ctypes.byref(options),
                                                          ctypes.byref(handle)) == 0
        out = self.describe(handle, rows, dof, limits)
        self.trajectory.veltrane_trajectory_free(handle)
        return out

    def simplify(self, rows, vmax, amax, jmax, tolerance):
        dof = len(rows[0])
        limits = [doubles([limit] * dof) for limit in (vmax, amax, jmax)]
        handle = ctypes.c_void_p()
        kept = (ctypes.c_int32 * len(rows))()
        kept_count = ctypes.c_int32()
        deviation = ctypes.c_double()
        flat = doubles([value for row in rows for value in row])
        assert self.trajectory.veltrane_trajectory_simplify_retime(
            flat, len(rows), dof, *limits, doubles([tolerance]), 1, None, ctypes.byref(handle),
            kept, ctypes.byref(kept_count), ctypes.byref(deviation)) == 0
        source_rows = list(kept[:kept_count.value])
        out = self.describe(handle, rows, dof, limits, tolerance)
        out["source_rows"] = source_rows
        out["max_deviation"] = deviation.value
        self.trajectory.veltrane_trajectory_free(handle)
        return out


def as_bits(value):
    """Every double of a JSON value as its bits, so that comparisons are exact."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return bits(float(value))  # JSON writes a whole double such as 0 without a point
    if isinstance(value, list):
        return [as_bits(v) for v in value]
    if isinstance(value, dict):
        return {k: as_bits(v) for k, v in value.items()}
    return value


def write_rows(folder, name, rows, header=None):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as handle:
        if header:
            handle.write(header + "\n")
        for row in rows:
            handle.write(",".join(repr(v) for v in row) + "\n")
    return path


def recording(samples=400, pause=40):
    """A 3-joint recording: smooth moves, positions rounded to 1e-4, a pause of repeated rows."""
    rows = []
    for k in range(samples):
        t = k / samples
        rows.append([round(0.8 * math.sin(2.0 * t) + 0.1 * math.sin(9.0 * t), 4),
                     round(0.5 * math.cos(3.0 * t), 4), round(0.3 * t * t, 4)])
        if k == samples // 2:
            rows.extend([rows[-1]] * pause)
    return rows


# The retimed timing's fields at the JSON's top level, in their order.
LEADING = ["waypoints", "time_knots", "segment_durations", "total_duration", "peak_ratios",
           "within_limits", "position_range", "position_breaches", "lower_bound", "source_rows",
           "max_deviation"]


def leading(report):
    """The leading (retimed) timing of a report, as the library describes one."""
    return {key: report[key] for key in LEADING if key in report}


class Retime(unittest.TestCase):
    """The JSON's leading timing is the library's retime, bit for bit, and keeps the limits."""

    @classmethod
    def setUpClass(cls):
        cls.library = Library()

    def json_of(self, *arguments):
        completed = run(*arguments, "--json")
        self.assertEqual(completed.returncode, 0, completed.stderr)
        return json.loads(completed.stdout)

    def test_retimed_bits_are_the_librarys(self):
        for name, path in (("arm_16", ARM), ("dense_300", DENSE)):
            rows = read_path(path)
            planned = self.library.plan(rows, 2, 5, 50)
            self.library.trajectory.veltrane_trajectory_free(planned.pop("stretched_handle"))
            for flags, rest, period in (([], False, 0.0), (["--rest-to-rest"], True, 0.0),
                                        (["--period", "0.004"], False, 0.004)):
                with self.subTest(path=name, flags=flags):
                    report = self.json_of(path, *LIMITS, *flags)
                    expected = self.library.retime(rows, 2, 5, 50, planned["time_knots"], rest,
                                                   period)
                    retimed = leading(report)
                    self.assertEqual(as_bits(retimed), as_bits(expected))
                    self.assertTrue(retimed["within_limits"])
                    self.assertGreaterEqual(retimed["total_duration"], retimed["lower_bound"])
                    # The planner's record is that of a plain plan.
                    self.assertEqual(bits(report["planned"]["total_duration"]),
                                     bits(planned["total_duration"]))
                    self.assertEqual(len(retimed["waypoints"]), len(rows) + (2 if rest else 0))
                    if period:
                        periods = retimed["total_duration"] / period
                        self.assertAlmostEqual(periods, round(periods), delta=1e-6)

    def test_retimed_is_never_slower_than_the_stretch(self):
        report = self.json_of(DENSE, *LIMITS, "--feasible")
        self.assertLessEqual(report["total_duration"], report["stretched"]["total_duration"])
        completed = run(DENSE, *LIMITS)
        text = completed.stdout.decode()
        self.assertRegex(text, r"retimed [0-9.]+ s, stretched [0-9.]+ s, no timing shorter than "
                               r"[0-9.]+ s\.")
        self.assertIn("The retimed timing keeps every limit", text)

    def test_two_and_three_waypoints_retime_without_an_initial_timing(self):
        with tempfile.TemporaryDirectory() as folder:
            for rows in ([[0.0, 0.0], [1.0, -0.5]], [[0.0, 0.0], [1.0, -0.5], [0.3, 0.2]]):
                with self.subTest(count=len(rows)):
                    path = write_rows(folder, "short.csv", rows)
                    report = self.json_of(path, *LIMITS)
                    # The planner's refusal, as it stands, in its record.
                    self.assertEqual(report["planned"]["status"], 1)
                    self.assertIsNone(report["planned"]["time_knots"])
                    self.assertEqual(as_bits(leading(report)),
                                     as_bits(self.library.retime(rows, 2, 5, 50)))
                    text = run(path, *LIMITS)
                    self.assertEqual(text.returncode, 0, text.stderr)
                    self.assertEqual(text.stderr, b"")
                    report_text = text.stdout.decode()
                    self.assertIn("without an initial timing: the planner needs at least 4",
                                  report_text)
                    # The report does not say the run failed and then succeed.
                    self.assertNotIn("status: 1", report_text)
                    self.assertIn("planner: skipped: %d waypoints are too few for it (it needs "
                                  "4); retimed directly" % len(rows), report_text)
                    # With --plan-only such a path is refused.
                    self.assertEqual(run(path, *LIMITS, "--plan-only").returncode, 1)

    def test_samples_are_of_the_retimed_timing(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "samples.csv")
            completed = run(ARM, *LIMITS, "--feasible", "--sample", "100", "--out", out, "--json")
            self.assertEqual(completed.returncode, 0, completed.stderr)
            retimed = json.loads(completed.stdout)
            with open(out, encoding="utf-8") as handle:
                last = handle.read().splitlines()[-1].split(",")
            self.assertEqual(float(last[0]), retimed["time_knots"][-1])
            self.assertEqual([float(v) for v in last[1:1 + 4 * 6:4]], retimed["waypoints"][-1])
            text = run(ARM, *LIMITS, "--sample", "100", "--out", out).stdout.decode()
            self.assertIn("rows of the retimed timing", text)
            self.assertNotIn("warning", text)

    def test_simplify_keeps_rows_within_the_tolerance(self):
        rows = recording()
        with tempfile.TemporaryDirectory() as folder:
            path = write_rows(folder, "recording.csv", rows, header="a,b,c")
            report = self.json_of(path, "--vmax", "1", "--amax", "3", "--jmax", "30",
                                  "--simplify", "0.002")
            expected = self.library.simplify(rows, 1, 3, 30, 0.002)
            retimed = leading(report)
            self.assertEqual(as_bits(retimed), as_bits(expected))
            self.assertEqual(retimed["source_rows"][0], 0)
            self.assertEqual(retimed["source_rows"][-1], len(rows) - 1)
            # The band (the default): the first and the last waypoint are their rows, the others
            # within the tolerance of theirs.
            kept = [rows[r] for r in retimed["source_rows"]]
            self.assertEqual(retimed["waypoints"][0], kept[0])
            self.assertEqual(retimed["waypoints"][-1], kept[-1])
            for position, row in zip(retimed["waypoints"], kept):
                for p, q in zip(position, row):
                    self.assertLessEqual(abs(p - q), 0.002)
            self.assertLessEqual(retimed["max_deviation"], 0.002)
            self.assertTrue(retimed["within_limits"])
            # The bound is the one for any motion within the tolerance of every row.
            self.assertLessEqual(retimed["lower_bound"], retimed["total_duration"])
            # --exact-rows: every kept waypoint is its row.
            exact = leading(self.json_of(path, "--vmax", "1", "--amax", "3", "--jmax", "30",
                                         "--simplify", "0.002", "--exact-rows"))
            self.assertEqual(exact["waypoints"], [rows[r] for r in exact["source_rows"]])
            self.assertLessEqual(exact["max_deviation"], 0.002)
            self.assertTrue(exact["within_limits"])
            text = run(path, "--vmax", "1", "--amax", "3", "--jmax", "30", "--simplify",
                       "0.002").stdout.decode()
            self.assertIn("simplified: kept %d of %d waypoints" % (len(retimed["source_rows"]),
                                                                   len(rows)), text)
            # The planner times the kept rows; the file itself, with its pause, is refused.
            self.assertEqual(len(report["planned"]["time_knots"]), len(retimed["source_rows"]))
            self.assertEqual(run(path, "--vmax", "1", "--amax", "3", "--jmax", "30").returncode, 1)

    def test_combinations_refused(self):
        for arguments, expected in (
                (["--rest-to-rest", "--plan-only"],
                 "--rest-to-rest: does not go with --plan-only"),
                (["--plan-only", "--period", "0.01"],
                 "--period: with --plan-only only applies together with --feasible"),
                (["--simplify", "0"], "--simplify: '0' is not a finite positive number"),
                (["--exact-rows"], "--exact-rows: only applies together with --simplify")):
            with self.subTest(arguments=arguments):
                completed = run(ARM, *LIMITS, *arguments)
                self.assertEqual(completed.returncode, 64)
                self.assertIn(expected, completed.stderr.decode())


def recording_file(folder, rate=250.0):
    """A 13-column recording: the time, then 6 positions and their 6 velocities."""
    positions = recording(samples=300, pause=0)
    rows = []
    for k, row in enumerate(positions):
        six = row + [round(-p, 4) + 0.0 for p in row]  # no -0, which JSON reads as 0
        rows.append([round(0.5 + k / rate, 6)] + six + [0.01 * (k % 7)] * 6)
    header = ",".join(["time"] + ["q%d" % j for j in range(6)] + ["v%d" % j for j in range(6)])
    return write_rows(folder, "recording.csv", rows, header=header), rows


class Columns(unittest.TestCase):
    """--columns picks the joints of a wider file and --time-column its rows' times, which the
    retime starts from; wrong lists are usage errors."""

    @classmethod
    def setUpClass(cls):
        cls.library = Library()

    def json_of(self, *arguments):
        completed = run(*arguments, "--vmax", "1", "--amax", "3", "--jmax", "30", "--json")
        self.assertEqual(completed.returncode, 0, completed.stderr)
        return json.loads(completed.stdout)

    def simplify_from(self, rows, tolerance, initial=None, rest_to_rest=False, states=None):
        """The library's simplified retime, called directly; ``states`` (start velocity, start
        acceleration, end velocity, end acceleration: one per joint or None each)."""
        dof = len(rows[0])
        limits = [doubles([limit] * dof) for limit in (1, 3, 30)]
        options = TimingOptions()
        options.size = ctypes.sizeof(options)
        options.rest_to_rest = 1 if rest_to_rest else 0
        options.tolerance = doubles([tolerance])
        options.tolerance_count = 1
        if initial is not None:
            knots = doubles(initial)
            options.initial_knots = ctypes.cast(knots, ctypes.c_void_p)
            options.initial_knot_count = len(initial)
        given = [None if values is None else doubles(values) for values in (states or [None] * 4)]
        for slot, values in enumerate(given):
            options.states[slot] = None if values is None else ctypes.cast(values, ctypes.c_void_p)
        handle = ctypes.c_void_p()
        kept = (ctypes.c_int32 * len(rows))()
        kept_count = ctypes.c_int32()
        deviation = ctypes.c_double()
        self.library.trajectory.veltrane_trajectory_simplify_retime_ex.restype = ctypes.c_int32
        assert self.library.trajectory.veltrane_trajectory_simplify_retime_ex(
            doubles([v for row in rows for v in row]), len(rows), dof, *limits,
            ctypes.byref(options), ctypes.byref(handle), kept, ctypes.byref(kept_count),
            ctypes.byref(deviation)) == 0
        out = self.library.describe(handle, rows, dof, limits, tolerance)
        out["source_rows"] = list(kept[:kept_count.value])
        out["max_deviation"] = deviation.value
        self.library.trajectory.veltrane_trajectory_free(handle)
        return out

    def test_columns_pick_the_joints_and_their_names(self):
        with tempfile.TemporaryDirectory() as folder:
            path, rows = recording_file(folder)
            # Only the positions, as a file of their own would give them.
            alone = write_rows(folder, "positions.csv", [row[1:7] for row in rows],
                               header=",".join("q%d" % j for j in range(6)))
            for flags in (["--simplify", "0.002"], ["--rest-to-rest", "--simplify", "0.002"]):
                with self.subTest(flags=flags):
                    picked = self.json_of(path, "--columns", "2-7", *flags)
                    self.assertEqual(picked, self.json_of(alone, *flags))
                    self.assertEqual(picked["joint_names"], ["q%d" % j for j in range(6)])
            # Order as given, names following, a single column beside a range.
            reordered = self.json_of(path, "--columns", "13,2-3", "--simplify", "0.002")
            self.assertEqual(reordered["joint_names"], ["v5", "q0", "q1"])
            self.assertEqual(reordered["waypoints"][0], [rows[0][12], rows[0][1], rows[0][2]])

    def test_time_column_gives_the_initial_knots(self):
        with tempfile.TemporaryDirectory() as folder:
            path, rows = recording_file(folder)
            positions = [row[1:7] for row in rows]
            times = [row[0] for row in rows]
            report = self.json_of(path, "--columns", "2-7", "--time-column", "1", "--simplify",
                                  "0.0005")
            expected = self.simplify_from(positions, 0.0005, times)
            self.assertEqual(as_bits(leading(report)), as_bits(expected))
            # The retime starts at the first row's time, so the knots are not the planner's.
            self.assertEqual(report["time_knots"][0], times[0])
            # Without --simplify: the rows' times are the retime's initial knots.
            short = write_rows(folder, "short.csv", [rows[k] for k in range(0, 300, 30)],
                               header="time," + ",".join("c%d" % j for j in range(12)))
            plain = self.json_of(short, "--columns", "2-7", "--time-column", "1")
            picked = [rows[k] for k in range(0, 300, 30)]
            self.assertEqual(
                as_bits(leading(plain)),
                as_bits(self.library.retime([r[1:7] for r in picked], 1, 3, 30,
                                            [r[0] for r in picked])))

    def test_extra_waypoints_stand_for_no_row(self):
        # Rest to rest adds a waypoint after the first and before the last, a given start (end)
        # acceleration one after the first (before the last): each is -1 in source_rows, which
        # has one entry per waypoint of the timing.
        start, end = [0.5, -0.5, 0.25, 0.0, 1.0, -1.0], [-0.25] * 6
        text = ",".join
        with tempfile.TemporaryDirectory() as folder:
            path, rows = recording_file(folder)
            positions = [row[1:7] for row in rows]
            for flags, rest_to_rest, states, extras in (
                    (["--rest-to-rest"], True, None, (1, -2)),
                    (["--start-acceleration", text(map(str, start))], False,
                     [None, start, None, None], (1,)),
                    (["--end-acceleration", text(map(str, end))], False,
                     [None, None, None, end], (-2,)),
                    (["--start-acceleration", text(map(str, start)), "--end-acceleration",
                      text(map(str, end))], False, [None, start, None, end], (1, -2))):
                with self.subTest(flags=flags):
                    report = leading(self.json_of(path, "--columns", "2-7", *flags,
                                                  "--simplify", "0.002"))
                    direct = self.simplify_from(positions, 0.002, rest_to_rest=rest_to_rest,
                                                states=states)
                    kept = direct.pop("source_rows")
                    source = report.pop("source_rows")
                    self.assertEqual(as_bits(report), as_bits(direct))
                    self.assertEqual(len(source), len(report["waypoints"]))
                    self.assertEqual(len(source), len(kept) + len(extras))
                    at = sorted(e % len(source) for e in extras)
                    self.assertEqual([k for k, r in enumerate(source) if r == -1], at)
                    self.assertEqual([r for r in source if r >= 0], kept)
                    self.assertEqual((source[0], source[-1]), (0, 299))

    def test_wrong_lists_and_times_are_usage_errors(self):
        with tempfile.TemporaryDirectory() as folder:
            path, rows = recording_file(folder)
            late = [list(row) for row in rows[:20]]
            late[7][0] = late[6][0]
            backwards = write_rows(folder, "backwards.csv", late)
            for arguments, expected in (
                    ([path, "--columns", "0-3"], "--columns: '0-3' is no column number from 1 "
                     "to 13 or range of them like 1-6 (the file has 13 columns)"),
                    ([path, "--columns", "14"], "--columns: '14' is no column number"),
                    ([path, "--columns", "5-3"], "--columns: '5-3' is no column number"),
                    ([path, "--columns", "1-3,x"], "--columns: 'x' is no column number"),
                    ([path, "--columns", "1-3,"], "--columns: '' is no column number"),
                    ([path, "--columns", "2-4,3"], "--columns: column 3 is given twice"),
                    ([path, "--columns", ""], "--columns"),
                    ([path, "--columns", "1-3", "--time-column", "2"],
                     "--columns: column 2 is the --time-column"),
                    ([path, "--time-column", "14"], "--time-column: column 14 is beyond the "
                     "file (the file has 13 columns)"),
                    ([path, "--time-column", "1.5"], "--time-column: '1.5' is no whole column"),
                    ([path, "--time-column", "0"], "--time-column"),
                    ([path, "--columns", "2-7", "--time-column", "1", "--plan-only"],
                     "--time-column: does not go with --plan-only"),
                    ([backwards, "--columns", "2-7", "--time-column", "1"],
                     "--time-column: line 8: the time 0.524 does not follow the previous "
                     "row's 0.524")):
                with self.subTest(arguments=arguments):
                    completed = run(*arguments, "--vmax", "1", "--amax", "3", "--jmax", "30")
                    self.assertEqual(completed.returncode, 64, completed.stderr)
                    self.assertIn(expected, completed.stderr.decode())


class Explained(unittest.TestCase):
    """Every library failure the program prints has the English cause and remedy beside the
    library's own text, and an index in it is named by the file's lines."""

    def test_failures_in_english_with_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            repeated = os.path.join(folder, "repeated.csv")
            with open(repeated, "w", encoding="utf-8") as handle:
                handle.write("a,b\n# a comment\n0,0\n1,2\n\n1,2\n3,3\n4,4\n")
            short = write_rows(folder, "short.csv", [[0.0], [1.0]])
            cases = [  # (arguments, the library's text, English, where or what to do here)
                ([repeated, *LIMITS], "输入非法：相邻路点段 1 的欧氏距离必须为有限正数",
                 "Two neighbouring waypoints are equal",
                 "segment 1 runs from the waypoint on line 4 to the one on line 6 of the path "
                 "file\n  a recording that stands still repeats rows: --simplify TOL accepts"),
                ([short, *LIMITS, "--plan-only"], "waypoint_count 必须至少为 4，dof 必须大于零",
                 "The planner needs at least four waypoints",
                 "without --plan-only a path of 2 or 3 waypoints is retimed without the planner"),
                ([DENSE, *LIMITS, "--max-iterations", "1", "--enforce"], "ICSP 未收敛：global_scale=",
                 "largest scale factor exceeds 1 plus the final scale tolerance", None),
            ]
            for arguments, chinese, english, where in cases:
                with self.subTest(chinese=chinese):
                    completed = run(*arguments)
                    self.assertNotEqual(completed.returncode, 0)
                    error = completed.stderr.decode()
                    self.assertIn(chinese, error)
                    self.assertIn("in English: ", error)
                    self.assertIn(english, error)
                    self.assertIn("remedy: ", error)
                    if where:
                        self.assertIn(where, error)


class ThreeTimings(PlotCase):
    """The plot of planned, stretched and retimed, rendered by rsvg-convert."""

    def test_three_timings_drawn_without_overlapping_text(self):
        with tempfile.TemporaryDirectory() as folder:
            svg = os.path.join(folder, "three_timings.svg")
            completed = run(DENSE, *LIMITS, "--feasible", "--plot", svg)
            self.assertEqual(completed.returncode, 0, completed.stderr)
            root = ElementTree.parse(svg).getroot()
            pixels = render(svg, os.path.join(folder, "three_timings.png"))
            self.assert_no_text_overlaps(root)
            legend = " ".join(e.text or "" for e in root.iter("{http://www.w3.org/2000/svg}text"))
            self.assertIn("retimed timing", legend)
            for colour in (PLANNED, STRETCHED, RETIMED):
                rgb = [int(colour[i:i + 2], 16) for i in (1, 3, 5)]
                found = ((abs(pixels - rgb).sum(axis=2)) < 30).sum()
                self.assertGreater(found, 20, colour)


def python_package():
    """The Python binding on the libraries the program was built with."""
    os.environ["VELTRANE_LIBRARY_DIR"] = os.path.dirname(os.environ["VELTRANE_TRAJECTORY_LIB"])
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "python", "src"))
    import veltrane  # pylint: disable=import-outside-toplevel
    return veltrane


class States(unittest.TestCase):
    """--start-velocity and friends: the retimed knots and waypoints to the bit those of Python's
    retime from the same state and the planner's timing, and states the library refuses."""

    CASES = [
        ({"start_velocity": [0.5, -1.2, 0.0, 1.9, -0.3, 0.8]}, []),
        ({"start_velocity": [0.4], "end_velocity": [-0.6]}, []),
        ({"start_velocity": [-1.0], "start_acceleration": [2.0, -3.0, 0.0, 4.5, -1.0, 1.0],
          "end_acceleration": [-2.5]}, []),
        ({"end_velocity": [0.7]}, ["--period", "0.01"]),
    ]

    def test_bit_equal_to_python(self):
        veltrane = python_package()
        rows = read_path(ARM)
        for states, extra in self.CASES:
            with self.subTest(states=states, extra=extra):
                flags = []
                for name, values in states.items():
                    flags += ["--" + name.replace("_", "-"), ",".join(repr(v) for v in values)]
                result = run(ARM, *LIMITS, "--json", *flags, *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                report = json.loads(result.stdout)
                dof = len(rows[0])
                given = {name: [values[0]] * dof if len(values) == 1 else values
                         for name, values in states.items()}
                period = float(extra[1]) if extra else None
                timing = veltrane.retime(rows, 2.0, 5.0, 50.0, **given, period=period,
                                         initial_knots=report["planned"]["time_knots"])
                retimed = report  # the leading timing, the retimed one
                self.assertEqual([bits(t) for t in retimed["time_knots"]],
                                 [bits(t) for t in timing.time_knots])
                self.assertEqual([[bits(q) for q in row] for row in retimed["waypoints"]],
                                 [[bits(q) for q in row] for row in timing.waypoints])
                extra_rows = sum(name.endswith("acceleration") for name in states)
                self.assertEqual(len(retimed["waypoints"]), len(rows) + extra_rows)
                self.assertTrue(retimed["within_limits"])
                if "start_velocity" in given:
                    _, velocity, _ = timing.state(0.0)
                    for joint, value in enumerate(given["start_velocity"]):
                        self.assertAlmostEqual(velocity[joint], value, delta=1e-9)

    def test_refusals(self):
        cases = [
            (["--start-velocity", "0,0,2.5,0,0,0"], 1, "关节 2"),  # the library's own message names the joint
            (["--end-acceleration", "-6"], 1, "关节 0"),
            (["--start-acceleration", "1", "--rest-to-rest"], 1, ""),
            (["--start-velocity", "1,2"], 64, "--start-velocity: 2 values"),
            (["--end-velocity", "x"], 64, "--end-velocity"),
            (["--start-velocity", "1", "--plan-only"], 64, "--plan-only"),
            (["--end-acceleration", "1", "--plan-only"], 64, "--plan-only"),
        ]
        for flags, status, fragment in cases:
            with self.subTest(flags=flags):
                result = run(ARM, *LIMITS, *flags)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(fragment, result.stderr.decode())
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    unittest.main()
