"""veltrane-plan --ros-trajectory: the leading timing as a trajectory_msgs/JointTrajectory in
YAML, read back with Python's yaml module and checked against the trajectory library called
directly. Run by ctest with the environment of cli_test.py."""

import ctypes
import json
import math
import os
import sys
import tempfile
import unittest

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_test import ARM, DENSE, LIMITS, USAGE_ERROR, Direct, bits, doubles, run  # noqa: E402


def nanoseconds(seconds):
    """time_from_start as the message should hold it: the nanoseconds rounded to the nearest."""
    whole = math.floor(seconds)
    nano = round((seconds - whole) * 1e9)
    return int(whole) * 1_000_000_000 + nano


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="veltrane_ros_")

    def tearDown(self):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        os.rmdir(self.folder)

    def at(self, name):
        return os.path.join(self.folder, name)

    def message(self, arguments):
        """The JSON report and the JointTrajectory of one run."""
        completed = run(*arguments, "--json", "--ros-trajectory", self.at("t.yaml"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        with open(self.at("t.yaml"), encoding="utf-8") as handle:
            return json.loads(completed.stdout), yaml.safe_load(handle)


class RosTrajectory(Folder):
    """Times, counts and values against the library's own samples of the leading timing."""

    def motion(self, report, dof):
        """The retimed motion, fitted again from the JSON's waypoints and knots (the same
        splines, bit for bit)."""
        retimed = report  # the retimed timing leads the JSON
        direct = Direct()
        direct.trajectory.veltrane_trajectory_create.restype = ctypes.c_int32
        handle = ctypes.c_void_p()
        knots = retimed["time_knots"]
        flat = doubles([value for row in retimed["waypoints"] for value in row])
        assert direct.trajectory.veltrane_trajectory_create(
            flat, len(knots), dof, doubles(knots), len(knots), ctypes.byref(handle)) == 0
        return direct, handle

    def check_points(self, message, times, samples, dof):
        points = message["points"]
        self.assertEqual(len(points), len(times))
        previous = -1
        for k, point in enumerate(points):
            stamp = point["time_from_start"]
            self.assertLess(stamp["nanosec"], 1_000_000_000)
            total = stamp["sec"] * 1_000_000_000 + stamp["nanosec"]
            self.assertEqual(total, nanoseconds(times[k] - times[0]), k)
            self.assertGreater(total, previous, k)
            previous = total
            for name, values in zip(("positions", "velocities", "accelerations"), samples):
                self.assertEqual([bits(value) for value in point[name]],
                                 [bits(value) for value in values[k * dof:(k + 1) * dof]],
                                 (k, name))
            self.assertEqual(point["effort"], [])

    def test_the_retimed_timing_at_its_knots(self):
        report, message = self.message([ARM, *LIMITS, "--retime"])
        self.assertEqual(message["joint_names"],
                         ["base", "shoulder", "elbow", "wrist_1", "wrist_2", "wrist_3"])
        self.assertEqual(message["header"]["stamp"], {"sec": 0, "nanosec": 0})
        dof = len(message["joint_names"])
        direct, handle = self.motion(report, dof)
        knots = report["time_knots"]
        samples = direct.sample(handle, knots, dof)
        direct.free(handle)
        self.check_points(message, knots, samples, dof)
        # The last point is the final waypoint at rest.
        self.assertEqual(message["points"][-1]["velocities"], [0.0] * dof)
        self.assertEqual(message["points"][-1]["positions"], report["waypoints"][-1])

    def test_the_retimed_timing_at_the_sample_rate_matches_the_sample_table(self):
        rate = 300.0  # a period that is no whole number of nanoseconds
        report, message = self.message([DENSE, *LIMITS, "--retime", "--sample", str(rate),
                                        "--out", self.at("s.csv")])
        dof = len(message["joint_names"])
        with open(self.at("s.csv"), encoding="utf-8") as handle:
            rows = [[float(value) for value in line.split(",")]
                    for line in handle.read().splitlines()[1:]]
        times = [row[0] for row in rows]
        direct, handle = self.motion(report, dof)
        count = ctypes.c_int32()
        direct.trajectory.veltrane_trajectory_grid_size.restype = ctypes.c_int32
        direct.trajectory.veltrane_trajectory_grid_size.argtypes = [
            ctypes.c_void_p, ctypes.c_double, ctypes.c_void_p]
        assert direct.trajectory.veltrane_trajectory_grid_size(handle, 1.0 / rate,
                                                               ctypes.byref(count)) == 0
        self.assertEqual(len(times), count.value)
        samples = direct.sample(handle, times, dof)
        direct.free(handle)
        self.check_points(message, times, samples, dof)

    def test_the_sample_rate_alone_and_numbered_joints(self):
        path = self.at("p.csv")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write("0,0\n0.5,0.2\n1,0.8\n1.5,1\n")
        report, message = self.message([path, *LIMITS, "--sample", "50"])
        self.assertEqual(message["joint_names"], ["joint_1", "joint_2"])
        # The retimed timing leads (the top level of the JSON), also without --retime.
        knots = report["time_knots"]
        self.assertEqual(len(message["points"]),
                         math.ceil((knots[-1] - knots[0]) * 50 - 1e-9) + 1)
        last = message["points"][-1]
        self.assertEqual(last["time_from_start"]["sec"] * 10 ** 9 +
                         last["time_from_start"]["nanosec"], nanoseconds(knots[-1] - knots[0]))
        self.assertEqual(last["positions"], [1.5, 1.0])

    def test_flags_and_the_report_line(self):
        completed = run(ARM, *LIMITS, "--sample", "100")
        self.assertEqual(completed.returncode, USAGE_ERROR)
        self.assertIn("--sample: needs --out FILE.csv or --ros-trajectory FILE.yaml",
                      completed.stderr.decode())
        completed = run(ARM, *LIMITS, "--retime", "--ros-trajectory", self.at("t.yaml"))
        self.assertIn("ROS trajectory: 16 points of the retimed timing at its waypoints in " +
                      self.at("t.yaml"), completed.stdout.decode())


ARM_JOINTS = ["base", "shoulder", "elbow", "wrist_1", "wrist_2", "wrist_3"]


class Limits(Folder):
    """--limits: a MoveIt joint_limits.yaml or a URDF gives what the flags would, matched by the
    path file's joint names; flags override it; a joint it lacks is refused."""

    def write(self, name, text):
        with open(self.at(name), "w", encoding="utf-8") as handle:
            handle.write(text)
        return self.at(name)

    def moveit(self, velocity, order=ARM_JOINTS):
        lines = ["# written by the MoveIt setup assistant", "default_velocity_scaling_factor: 0.1",
                 "joint_limits:"]
        for j, name in enumerate(order):
            lines += ["  %s:" % name, "    has_velocity_limits: true",
                      "    max_velocity: %r" % velocity[ARM_JOINTS.index(name)],
                      "    has_acceleration_limits: true", "    max_acceleration: 5",
                      "    has_jerk_limits: true", "    max_jerk: 50.0"]
            if name == "base":
                lines += ["    has_position_limits: true", "    min_position: -3.14",
                          "    max_position: 0.9"]
        return self.write("joint_limits.yaml", "\n".join(lines) + "\n")

    def urdf(self, velocity):
        joints = "".join(
            '  <joint name="%s" type="revolute">\n    <limit effort="10" lower="-6.28" '
            'upper="6.28" velocity="%r"/>\n  </joint>\n' % (name, velocity[j])
            for j, name in enumerate(ARM_JOINTS))
        return self.write("arm.urdf", '<?xml version="1.0"?>\n<robot name="arm">\n%s</robot>\n'
                          % joints)

    def json(self, *arguments):
        completed = run(ARM, "--retime", "--json", *arguments)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        return json.loads(completed.stdout)

    def test_a_moveit_file_gives_what_the_flags_give(self):
        velocity = [2.0, 1.5, 2.5, 2.0, 3.0, 2.0]
        # The file's joints in another order than the path's: matched by name.
        described = self.json("--limits", self.moveit(velocity, ARM_JOINTS[::-1]))
        given = self.json("--vmax", ",".join(map(repr, velocity)), "--amax", "5", "--jmax", "50",
                          "--qmin", "-3.14,-1e300,-1e300,-1e300,-1e300,-1e300",
                          "--qmax", "0.9,1e300,1e300,1e300,1e300,1e300")
        self.assertEqual(described, given)
        # The base's waypoints pass its upper limit of 0.9.
        self.assertEqual([breach["joint"] for breach in described["position_breaches"]],
                         [0])
        self.assertFalse(described["within_limits"])
        # A flag overrides the file.
        overridden = self.json("--limits", self.moveit(velocity), "--vmax", "1")
        self.assertEqual(overridden, self.json("--vmax", "1", "--amax", "5", "--jmax", "50",
                                               "--qmin", "-3.14,-1e300,-1e300,-1e300,-1e300,-1e300",
                                               "--qmax", "0.9,1e300,1e300,1e300,1e300,1e300"))

    def test_a_urdf_gives_velocity_and_positions_and_needs_the_rest(self):
        velocity = [2.0, 1.5, 2.5, 2.0, 3.0, 2.0]
        path = self.urdf(velocity)
        described = self.json("--limits", path, "--amax", "5", "--jmax", "50")
        given = self.json("--vmax", ",".join(map(repr, velocity)), "--amax", "5", "--jmax", "50",
                          "--qmin", "-6.28", "--qmax", "6.28")
        self.assertEqual(described, given)
        completed = run(ARM, "--limits", path, "--jmax", "50")
        self.assertEqual(completed.returncode, USAGE_ERROR)
        self.assertIn("--amax: missing, and %s gives no acceleration limit for joint 'base' "
                      "(a URDF has no acceleration or jerk limits)" % path,
                      completed.stderr.decode())

    def test_a_joint_the_file_lacks_and_a_path_without_names_are_refused(self):
        short = self.moveit([2.0] * 6, ARM_JOINTS[:5])
        completed = run(ARM, "--limits", short)
        self.assertEqual(completed.returncode, USAGE_ERROR)
        self.assertIn("--limits %s: no joint 'wrist_3' (the file names base, shoulder, elbow, "
                      "wrist_1, wrist_2)" % short, completed.stderr.decode())
        bare = self.write("p.csv", "0,0\n0.5,0.2\n1,0.8\n1.5,1\n")
        completed = run(bare, "--limits", short)
        self.assertEqual(completed.returncode, USAGE_ERROR)
        self.assertIn("the path file has no header line naming its joints",
                      completed.stderr.decode())
        # A MoveIt file that leaves out a quantity is no URDF: the refusal says only what lacks.
        with open(self.moveit([2.0] * 6), encoding="utf-8") as handle:
            text = handle.read().replace("has_jerk_limits: true", "has_jerk_limits: false")
        no_jerk = self.write("no_jerk.yaml", text)
        completed = run(ARM, "--limits", no_jerk)
        self.assertEqual(completed.returncode, USAGE_ERROR)
        self.assertIn("--jmax: missing, and %s gives no jerk limit for joint 'base'\n" % no_jerk,
                      completed.stderr.decode())
        self.assertNotIn("URDF", completed.stderr.decode())
        broken = self.write("broken.yaml", "joint_limits:\n  base:\n    max_velocity: fast\n")
        completed = run(ARM, "--limits", broken)
        self.assertEqual(completed.returncode, USAGE_ERROR)
        self.assertIn("line 3: max_velocity: 'fast' is not a finite positive number",
                      completed.stderr.decode())


if __name__ == "__main__":
    unittest.main()
