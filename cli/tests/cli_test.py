"""veltrane-plan run as a user runs it, checked against the two libraries called directly.

Run by ctest:  /usr/bin/python3 cli_test.py TestName... with the environment
  VELTRANE_PLAN             the command that starts the program (split like a shell line)
  VELTRANE_PLANNING_LIB     the planning library (shared object), for the direct calls
  VELTRANE_TRAJECTORY_LIB   the trajectory library (shared object)
  VELTRANE_EXAMPLES         the folder of sample paths
  VELTRANE_GOLDEN           the folder of stored outputs
"""
import ctypes
import json
import math
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PROGRAM = shlex.split(os.environ["VELTRANE_PLAN"])
EXAMPLES = os.environ["VELTRANE_EXAMPLES"]
GOLDEN = os.environ.get("VELTRANE_GOLDEN", "")
USAGE_ERROR = 64

ARM = os.path.join(EXAMPLES, "arm_16.csv")
DENSE = os.path.join(EXAMPLES, "dense_300.csv")
LIMITS = ["--vmax", "2", "--amax", "5", "--jmax", "50"]


def run(*arguments, cwd=None):
    return subprocess.run(PROGRAM + list(arguments), capture_output=True, cwd=cwd, timeout=300)


def bits(value):
    return struct.pack("<d", value).hex()


def read_path(path):
    """The waypoints of a sample path, read independently of the program."""
    rows = []
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            line = line.split("#")[0].strip()
            if not line:
                continue
            try:
                rows.append([float(field) for field in line.split(",")])
            except ValueError:
                continue  # the header
    return rows


class IcspOptions(ctypes.Structure):
    _fields_ = [("convergence_threshold", ctypes.c_double), ("max_iterations", ctypes.c_int32),
                ("enforce_final_scale", ctypes.c_int32), ("final_scale_tolerance", ctypes.c_double)]


class IcspResult(ctypes.Structure):
    _fields_ = [("time_knots", ctypes.POINTER(ctypes.c_double)), ("time_knot_count", ctypes.c_int32),
                ("segment_durations", ctypes.POINTER(ctypes.c_double)),
                ("segment_duration_count", ctypes.c_int32),
                ("segment_scales", ctypes.POINTER(ctypes.c_double)),
                ("segment_scale_count", ctypes.c_int32), ("iterations", ctypes.c_int32),
                ("convergence_metric", ctypes.c_double)]


class LimitCheck(ctypes.Structure):
    _fields_ = [("worst_ratio", ctypes.c_double), ("worst_joint", ctypes.c_int32),
                ("worst_segment", ctypes.c_int32), ("worst_quantity", ctypes.c_int32),
                ("within_limits", ctypes.c_int32)]


def doubles(values):
    return (ctypes.c_double * len(values))(*values)


class Direct:
    """The planning and trajectory libraries through their C interface, as the program uses them."""

    def __init__(self):
        self.planning = ctypes.CDLL(os.environ["VELTRANE_PLANNING_LIB"])
        self.trajectory = ctypes.CDLL(os.environ["VELTRANE_TRAJECTORY_LIB"])
        self.planning.veltrane_last_error_message.restype = ctypes.c_void_p
        self.trajectory.veltrane_trajectory_duration.restype = ctypes.c_double
        self.trajectory.veltrane_trajectory_duration.argtypes = [ctypes.c_void_p]
        self.trajectory.veltrane_trajectory_free.argtypes = [ctypes.c_void_p]
        for name in ("time_knots", "check_limits", "feasible_stretch", "stretch", "sample_many",
                     "position_range"):
            getattr(self.trajectory, "veltrane_trajectory_" + name).restype = ctypes.c_int32
        self.trajectory.veltrane_trajectory_feasible_stretch.argtypes = [
            ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_double,
            ctypes.c_void_p]
        self.trajectory.veltrane_trajectory_stretch.argtypes = [ctypes.c_void_p, ctypes.c_double,
                                                                ctypes.c_void_p]

    def plan(self, rows, vmax, amax, jmax, threshold=1e-3, iterations=1000, period=0.0):
        """Everything veltrane-plan --plan-only --json --feasible reports, as Python floats."""
        dof = len(rows[0])
        waypoints = doubles([value for row in rows for value in row])
        limits = [doubles([limit] * dof) for limit in (vmax, amax, jmax)]
        options = IcspOptions(threshold, iterations, 0, 0.0)
        result = ctypes.POINTER(IcspResult)()
        status = self.planning.veltrane_icsp_plan(waypoints, len(rows), dof, *limits,
                                                  ctypes.byref(options), ctypes.byref(result))
        assert status == 0, status
        record = result.contents
        out = {
            "iterations": record.iterations,
            "convergence_metric": record.convergence_metric,
            "time_knots": record.time_knots[:record.time_knot_count],
            "segment_durations": record.segment_durations[:record.segment_duration_count],
            "segment_scales": record.segment_scales[:record.segment_scale_count],
        }
        knots = doubles(out["time_knots"])
        self.planning.veltrane_icsp_result_free(result)

        trajectory = ctypes.c_void_p()
        assert self.trajectory.veltrane_trajectory_create(waypoints, len(rows), dof, knots,
                                                          len(rows), ctypes.byref(trajectory)) == 0
        out["total_duration"] = self.trajectory.veltrane_trajectory_duration(trajectory)
        out["peak_ratios"], out["within_limits"] = self.check(trajectory, dof, limits)
        out["position_range"] = self.position_range(trajectory, dof)
        out["position_breaches"] = []
        factor = ctypes.c_double()
        assert self.trajectory.veltrane_trajectory_feasible_stretch(
            trajectory, *limits, period, ctypes.byref(factor)) == 0
        stretched = ctypes.c_void_p()
        assert self.trajectory.veltrane_trajectory_stretch(trajectory, factor.value,
                                                           ctypes.byref(stretched)) == 0
        stretched_knots = (ctypes.c_double * len(rows))()
        assert self.trajectory.veltrane_trajectory_time_knots(stretched, stretched_knots) == 0
        ratios, within = self.check(stretched, dof, limits)
        # The header: the stretched splines run over the knot differences times the factor.
        planned = out["time_knots"]
        out["stretched"] = {
            "stretch_factor": factor.value,
            "time_knots": list(stretched_knots),
            "segment_durations": [(planned[i + 1] - planned[i]) * factor.value
                                  for i in range(len(planned) - 1)],
            "total_duration": self.trajectory.veltrane_trajectory_duration(stretched),
            "peak_ratios": ratios,
            "within_limits": within,
            "position_range": self.position_range(stretched, dof),
            "position_breaches": [],
        }
        out["stretched_handle"] = stretched
        self.trajectory.veltrane_trajectory_free(trajectory)
        return out

    def check(self, trajectory, dof, limits):
        ratios = (ctypes.c_double * (3 * dof))()
        check = LimitCheck()
        assert self.trajectory.veltrane_trajectory_check_limits(trajectory, *limits, ratios,
                                                                ctypes.byref(check)) == 0
        joints = [{"velocity": ratios[3 * j], "acceleration": ratios[3 * j + 1],
                   "jerk": ratios[3 * j + 2]} for j in range(dof)]
        return joints, bool(check.within_limits)

    def position_range(self, trajectory, dof):
        lowest = (ctypes.c_double * dof)()
        highest = (ctypes.c_double * dof)()
        assert self.trajectory.veltrane_trajectory_position_range(trajectory, lowest, highest,
                                                                  None, None) == 0
        return [[lowest[j], highest[j]] for j in range(dof)]

    def sample(self, trajectory, times, dof):
        count = len(times)
        arrays = [(ctypes.c_double * (count * dof))() for _ in range(4)]
        assert self.trajectory.veltrane_trajectory_sample_many(trajectory, doubles(times), count,
                                                               *arrays) == 0
        return [list(array) for array in arrays]

    def free(self, trajectory):
        self.trajectory.veltrane_trajectory_free(trajectory)


def assert_same_bits(case, expected, actual, where):
    """Every double of `expected` equals `actual`'s bit for bit; same structure otherwise."""
    if isinstance(expected, dict):
        case.assertEqual(list(expected.keys()), list(actual.keys()), where)
        for key in expected:
            assert_same_bits(case, expected[key], actual[key], where + "." + key)
    elif isinstance(expected, list):
        case.assertEqual(len(expected), len(actual), where)
        for index, (left, right) in enumerate(zip(expected, actual)):
            assert_same_bits(case, left, right, "%s[%d]" % (where, index))
    elif isinstance(expected, float):
        case.assertIsInstance(actual, (float, int), where)
        case.assertEqual(bits(expected), bits(float(actual)), where)
    else:
        case.assertEqual(expected, actual, where)


JSON_FIELDS = ["format_version", "joint_names", "status", "message", "iterations",
               "convergence_metric", "time_knots", "segment_durations", "segment_scales",
               "total_duration", "peak_ratios", "within_limits", "position_range",
               "position_breaches"]


class JsonAgainstLibrary(unittest.TestCase):
    """--json carries the libraries' own bits. With --plan-only the planner's timing is at the
    top level; by default it sits under "planned", the retimed timing leading (its bits:
    cli_retime_test.py)."""

    def check_path(self, path, extra, period=0.0):
        completed = run(path, *LIMITS, "--json", "--feasible", "--plan-only", *extra)
        self.assertEqual(completed.returncode, 0, completed.stderr.decode())
        self.assertEqual(completed.stderr, b"")
        report = json.loads(completed.stdout)
        self.assertEqual(list(report.keys()), JSON_FIELDS + ["stretched"])
        self.assertEqual(report.pop("format_version"), 2)
        self.assertEqual(len(report.pop("joint_names")), len(read_path(path)[0]))
        direct = Direct()
        expected = direct.plan(read_path(path), 2.0, 5.0, 50.0, period=period)
        direct.free(expected.pop("stretched_handle"))
        self.assertEqual(report.pop("status"), 0)
        self.assertEqual(report.pop("message"), "")
        assert_same_bits(self, expected, report, path)
        return report

    def test_the_retimed_timing_leads_by_default(self):
        """Without a flag the top level is the retimed timing; the planner's record and the
        stretch are the --plan-only ones, moved under "planned" and "stretched"."""
        alone = self.check_path(ARM, [])
        for extra in ([], ["--retime"]):
            with self.subTest(extra=extra):
                completed = run(ARM, *LIMITS, "--json", "--feasible", *extra)
                self.assertEqual(completed.returncode, 0, completed.stderr.decode())
                report = json.loads(completed.stdout)
                self.assertEqual(list(report.keys()), [
                    "format_version", "joint_names", "waypoints", "time_knots",
                    "segment_durations", "total_duration", "peak_ratios", "within_limits",
                    "position_range", "position_breaches", "lower_bound", "planned",
                    "stretched"])
                self.assertEqual(report["format_version"], 2)
                self.assertEqual(report["joint_names"],
                                 ["base", "shoulder", "elbow", "wrist_1", "wrist_2", "wrist_3"])
                self.assertTrue(report["within_limits"])
                self.assertFalse(report["planned"]["within_limits"])
                self.assertEqual(report["planned"]["status"], 0)
                assert_same_bits(self, {k: v for k, v in alone.items() if k != "stretched"},
                                 {k: v for k, v in report["planned"].items()
                                  if k not in ("status", "message")}, "planned")
                assert_same_bits(self, alone["stretched"], report["stretched"], "stretched")
                self.assertLess(report["total_duration"], report["stretched"]["total_duration"])

    def test_converging_arm(self):
        report = self.check_path(ARM, [])
        self.assertLess(report["convergence_metric"], 1e-3)
        self.assertTrue(report["stretched"]["within_limits"])

    def test_dense_path_above_the_limits(self):
        report = self.check_path(DENSE, [])
        self.assertFalse(report["within_limits"])
        self.assertGreater(max(report["segment_scales"]), 1.5)
        self.assertGreater(report["stretched"]["stretch_factor"], 1.5)
        self.assertTrue(report["stretched"]["within_limits"])

    def test_period_rounding(self):
        report = self.check_path(DENSE, ["--period", "0.004"], period=0.004)
        periods = report["stretched"]["total_duration"] / 0.004
        self.assertAlmostEqual(periods, round(periods), places=6)
        self.assertGreaterEqual(report["stretched"]["total_duration"],
                                report["total_duration"] * 2.0)

    def test_positions_past_their_limits_name_joint_segment_and_overshoot(self):
        """Limits at the waypoints' own extremes: the spline passes beyond them between
        waypoints, so the timing is not within the limits, and each joint that leaves them is
        named with the library's own range; limits with room keep the verdict as it was."""
        rows = read_path(ARM)
        dof = len(rows[0])
        lowest = [min(row[j] for row in rows) for j in range(dof)]
        highest = [max(row[j] for row in rows) for j in range(dof)]
        text = lambda values: ",".join(repr(value) for value in values)
        tight = run(ARM, *LIMITS, "--json", "--plan-only", "--feasible", "--qmin", text(lowest),
                    "--qmax", text(highest))
        self.assertEqual(tight.returncode, 0, tight.stderr)
        report = json.loads(tight.stdout)
        self.assertFalse(report["stretched"]["within_limits"])
        direct = Direct()
        expected = direct.plan(rows, 2.0, 5.0, 50.0)
        stretched = expected.pop("stretched_handle")
        self.assertEqual(report["stretched"]["position_range"],
                         expected["stretched"]["position_range"])
        low_at = (ctypes.c_int32 * dof)()
        high_at = (ctypes.c_int32 * dof)()
        assert direct.trajectory.veltrane_trajectory_position_range(stretched, None, None,
                                                                    low_at, high_at) == 0
        direct.free(stretched)
        breaches = []
        for j, (low, high) in enumerate(expected["stretched"]["position_range"]):
            if low < lowest[j]:
                breaches.append({"joint": j, "segment": low_at[j], "limit": "min",
                                 "overshoot": lowest[j] - low})
            if high > highest[j]:
                breaches.append({"joint": j, "segment": high_at[j], "limit": "max",
                                 "overshoot": high - highest[j]})
        self.assertTrue(breaches)
        self.assertEqual(report["stretched"]["position_breaches"], breaches)
        words = run(ARM, *LIMITS, "--plan-only", "--feasible", "--qmin", text(lowest), "--qmax",
                    text(highest)).stdout.decode()
        first = breaches[0]
        self.assertIn("The stretched timing keeps the velocity, acceleration and jerk limits but "
                      "not the position limits.", words)
        self.assertIn("passes %s by" % ("above --qmax" if first["limit"] == "max"
                                       else "below --qmin"), words)
        self.assertIn("in segment %d." % first["segment"], words)
        roomy = run(ARM, *LIMITS, "--json", "--plan-only", "--feasible", "--qmin", "-10", "--qmax", "10")
        roomy_report = json.loads(roomy.stdout)
        self.assertTrue(roomy_report["stretched"]["within_limits"])
        self.assertEqual(roomy_report["stretched"]["position_breaches"], [])

    def test_planner_options_reach_the_planner(self):
        completed = run(DENSE, *LIMITS, "--json", "--plan-only", "--max-iterations", "0")
        report = json.loads(completed.stdout)
        self.assertEqual(report["iterations"], 1)
        # The first iteration's durations are the distances between waypoints, scaled once.
        self.assertNotIn("stretched", report)
        loose = json.loads(run(ARM, *LIMITS, "--json", "--threshold", "0.5").stdout)["planned"]
        tight = json.loads(run(ARM, *LIMITS, "--json", "--plan-only").stdout)
        self.assertLess(loose["iterations"], tight["iterations"])
        self.assertLess(loose["convergence_metric"], 0.5)
        # The arm converges with a largest scale a little above 1: inside the default tolerance
        # of --enforce, outside a zero one.
        self.assertGreater(max(tight["segment_scales"]), 1.0)
        self.assertLess(max(tight["segment_scales"]), 1.001)
        self.assertEqual(run(ARM, *LIMITS, "--enforce").returncode, 0)
        strict = run(ARM, *LIMITS, "--enforce", "--tolerance", "0", "--json")
        self.assertEqual(strict.returncode, 3)
        self.assertIn("global_scale=", json.loads(strict.stdout)["planned"]["message"])

    def test_golden_output(self):
        """The stored output that the Windows build must reproduce byte for byte: the retimed,
        the planned and the stretched timing."""
        completed = run(ARM, *LIMITS, "--json", "--feasible")
        with open(os.path.join(GOLDEN, "arm_16_feasible.json"), "rb") as handle:
            self.assertEqual(completed.stdout, handle.read())

    def test_golden_retimed_output(self):
        """The retimed and the simplified outputs, which the Windows build must reproduce byte
        for byte."""
        cases = [("arm_16_retimed.json", ARM, ["--json", "--rest-to-rest", "--period", "0.004"]),
                 ("dense_300_simplified.txt", DENSE, ["--simplify", "0.01"])]
        for golden, path, flags in cases:
            with self.subTest(golden=golden):
                completed = run(path, *LIMITS, *flags)
                self.assertEqual(completed.returncode, 0, completed.stderr)
                # The report names the path as given; the stored one names it from the examples.
                output = completed.stdout.replace(path.encode(), b"examples/" +
                                                  os.path.basename(path).encode())
                with open(os.path.join(GOLDEN, golden), "rb") as handle:
                    self.assertEqual(output, handle.read())


class Failures(unittest.TestCase):
    """Broken files and flags: a message naming the place, exit 64, and no output file."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="veltrane_cli_")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        return path

    def outputs(self):
        return ["--sample", "100", "--out", os.path.join(self.folder, "samples.csv"),
                "--plot", os.path.join(self.folder, "plot.svg")]

    def assert_nothing_written(self, keep):
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(keep))

    def test_usage_and_file_errors(self):
        good = "a,b\n0,0\n1,0.5\n2,1.5\n3,2\n"
        cases = [  # (file text or None for the arm, arguments, expected part of the message)
            ("a,b\n0,0\n1,x\n2,2\n3,3\n", LIMITS, "line 3, column 2: 'x' is not a number"),
            ("0,0\n1,1\n2,2,2\n3,3\n", LIMITS, "line 3: 3 columns, but line 1 has 2"),
            ("# only\n\n", LIMITS, "no waypoints"),
            ("0,0\n1,nan\n2,2\n3,3\n", LIMITS, "line 2, column 2: 'nan' is not a finite"),
            (good, ["--vmax", "1,2,3", "--amax", "5", "--jmax", "50"], "--vmax: 3 values for a path of 2 joints"),
            (good, ["--vmax", "1", "--amax", "5"], "--jmax: missing"),
            (good, LIMITS + ["--plan-only", "--period", "0.01"],
             "--period: with --plan-only only applies together with --feasible"),
            (good, LIMITS + ["--plan-only", "--simplify", "0.1"],
             "--simplify: does not go with --plan-only"),
            (good, LIMITS + ["--rest-to-rest", "--plan-only"],
             "--rest-to-rest: does not go with --plan-only"),
            (good, LIMITS + ["--plan-only", "--retime"], "--retime: does not go with --plan-only"),
            (good, LIMITS + ["--threshold", "-1"], "--threshold: '-1'"),
            (good, LIMITS + ["--max-iterations", "many"], "--max-iterations: 'many'"),
            (good, LIMITS + ["--bogus"], "unknown option '--bogus'"),
            (good, LIMITS + ["--qmin", "-1"], "--qmin: needs --qmax as well"),
            (good, LIMITS + ["--qmin", "x", "--qmax", "1"], "--qmin: value 1 'x' is not a finite number"),
            (good, LIMITS + ["--qmin", "0,2", "--qmax", "1,3,4"], "--qmax: 3 values for a path of 2 joints"),
            (good, LIMITS + ["--qmin", "0,2", "--qmax", "1"], "joint 1 (b) has no room between 2 and 1"),
        ]
        for text, arguments, expected in cases:
            with self.subTest(expected=expected):
                path = self.write("path.csv", text)
                completed = run(path, *arguments, *self.outputs())
                self.assertEqual(completed.returncode, USAGE_ERROR)
                self.assertIn(expected, completed.stderr.decode())
                self.assertEqual(completed.stdout, b"")
                self.assert_nothing_written(["path.csv"])

    def test_missing_file_and_unwritable_output(self):
        completed = run(os.path.join(self.folder, "absent.csv"), *LIMITS)
        self.assertEqual(completed.returncode, USAGE_ERROR)
        self.assertIn("absent.csv: cannot open", completed.stderr.decode())
        # The samples could be written, the plot not: neither appears.
        completed = run(ARM, *LIMITS, "--sample", "100", "--out",
                        os.path.join(self.folder, "samples.csv"), "--plot",
                        os.path.join(self.folder, "no", "such", "plot.svg"))
        self.assertEqual(completed.returncode, 74)  # a failed write, as for a full disk
        self.assertIn("plot.svg: cannot write", completed.stderr.decode())
        self.assertEqual(completed.stdout, b"")
        self.assert_nothing_written([])
        # The samples into a folder that does not exist: 74 too, as the README says.
        missing = os.path.join(self.folder, "nonexist", "x.csv")
        completed = run(ARM, *LIMITS, "--sample", "100", "--out", missing)
        self.assertEqual(completed.returncode, 74)
        self.assertIn("x.csv: cannot write: No such file or directory", completed.stderr.decode())
        self.assert_nothing_written([])

    def test_planner_failures_exit_with_its_status(self):
        repeated = self.write("repeated.csv", "0,0\n1,1\n1,1\n2,2\n3,3\n")
        few = self.write("few.csv", "0,0\n1,1\n2,2\n")
        cases = [  # (arguments, status, expected part of the message)
            ([repeated] + LIMITS, 1, "输入非法：相邻路点段 1 的欧氏距离必须为有限正数"),
            ([few, "--plan-only"] + LIMITS, 1, ""),
            ([DENSE] + LIMITS + ["--enforce", "--tolerance", "0.01"], 3, "ICSP 未收敛：global_scale="),
        ]
        for arguments, status, expected in cases:
            with self.subTest(arguments=arguments[0], status=status):
                completed = run(*arguments, *self.outputs())
                self.assertEqual(completed.returncode, status)
                self.assertIn(expected, completed.stderr.decode())
                self.assertIn("status %d" % status, completed.stderr.decode())
                self.assert_nothing_written(["repeated.csv", "few.csv"])
                report = json.loads(run(*arguments, "--json").stdout)
                self.assertIsNone(report["time_knots"])
                fields = JSON_FIELDS
                if "--plan-only" not in arguments:
                    # No retimed timing either: its fields are null, the planner's record says
                    # why.
                    self.assertIsNone(report["total_duration"])
                    report, fields = report["planned"], JSON_FIELDS[2:]
                    self.assertIsNone(report["time_knots"])
                self.assertEqual(list(report.keys()), fields)
                self.assertEqual(report["status"], status)
                self.assertIn(expected, report["message"])

    def test_help(self):
        completed = run("--help")
        self.assertEqual(completed.returncode, 0)
        text = completed.stdout.decode()
        for flag in ("--vmax", "--amax", "--jmax", "--threshold", "--max-iterations", "--enforce",
                     "--tolerance", "--feasible", "--plan-only", "--period", "--json", "--sample", "--out",
                     "--plot", "64"):
            self.assertIn(flag, text)


class ReportAndSamples(unittest.TestCase):
    """The sample table of a stretched timing, with --plan-only (the report: cli_report_test.py;
    the retimed timing's samples: cli_retime_test.py)."""

    def test_samples_of_the_stretched_timing_keep_the_limits(self):
        folder = tempfile.mkdtemp(prefix="veltrane_cli_")
        try:
            out = os.path.join(folder, "samples.csv")
            completed = run(DENSE, *LIMITS, "--plan-only", "--feasible", "--period", "0.004",
                            "--sample", "250", "--out", out, "--json")
            self.assertEqual(completed.returncode, 0, completed.stderr.decode())
            report = json.loads(completed.stdout)
            self.assertEqual(os.listdir(folder), ["samples.csv"])
            with open(out, encoding="utf-8") as handle:
                header = handle.readline().strip().split(",")
                table = [[float(field) for field in line.split(",")] for line in handle]
        finally:
            shutil.rmtree(folder)
        dof = 7
        self.assertEqual(header[0], "time")
        self.assertEqual(header[1:5], ["j0_position", "j0_velocity", "j0_acceleration", "j0_jerk"])
        self.assertEqual(len(header), 1 + 4 * dof)
        total = report["stretched"]["total_duration"]
        times = [row[0] for row in table]
        self.assertEqual(times[0], 0.0)
        self.assertEqual(bits(times[-1]), bits(total))
        self.assertEqual(len(times), round(total / 0.004) + 1)
        self.assertTrue(all(b > a for a, b in zip(times, times[1:])))
        # The rows are the library's own samples of the stretched timing at those times.
        direct = Direct()
        expected = direct.plan(read_path(DENSE), 2.0, 5.0, 50.0, period=0.004)
        handle = expected.pop("stretched_handle")
        samples = direct.sample(handle, times, dof)
        direct.free(handle)
        for k, row in enumerate(table):
            for j in range(dof):
                for q in range(4):
                    self.assertEqual(bits(row[1 + 4 * j + q]), bits(samples[q][k * dof + j]),
                                     "sample %d joint %d quantity %d" % (k, j, q))
        # Sampled peaks never pass the limits of a timing reported within them, and the start
        # and end are at rest at the first and last waypoints.
        rows = read_path(DENSE)
        for j in range(dof):
            for q, limit in ((1, 2.0), (2, 5.0), (3, 50.0)):
                self.assertLessEqual(max(abs(row[1 + 4 * j + q]) for row in table), limit)
            self.assertEqual(table[0][1 + 4 * j], rows[0][j])
            # The spline's end slope is zero up to the rounding of its solve.
            self.assertLessEqual(abs(table[0][2 + 4 * j]), 1e-12)
            self.assertAlmostEqual(table[-1][1 + 4 * j], rows[-1][j], places=12)


if __name__ == "__main__":
    unittest.main()
