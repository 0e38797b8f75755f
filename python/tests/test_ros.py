"""A timing as a ROS 2 JointTrajectory: the library's samples, the times rounded to the nearest
nanosecond and strictly increasing."""

from __future__ import annotations

import math
import re
from pathlib import Path

import numpy as np
import pytest
import yaml

import veltrane

WAYPOINTS = np.array([[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0], [2.0, 1.1]])


def _nanoseconds(point):
    stamp = point["time_from_start"]
    assert 0 <= stamp["nanosec"] < 1_000_000_000
    return stamp["sec"] * 1_000_000_000 + stamp["nanosec"]


@pytest.mark.parametrize("rate", [None, 300.0])
def test_points_are_the_librarys_samples_at_rounded_times(rate):
    timing = veltrane.retime(WAYPOINTS, 1.0, 2.0, 10.0)
    message = timing.to_joint_trajectory(["shoulder", "elbow"], rate=rate)
    assert message["joint_names"] == ["shoulder", "elbow"]
    assert message["header"] == {"stamp": {"sec": 0, "nanosec": 0}, "frame_id": ""}
    motion = timing.sample(timing.time_knots) if rate is None else timing.sample(rate=rate)
    points = message["points"]
    assert len(points) == motion.times.shape[0]
    times = [_nanoseconds(point) for point in points]
    assert all(later > earlier for earlier, later in zip(times, times[1:]))
    for k, point in enumerate(points):
        seconds = motion.times[k] - motion.times[0]
        assert times[k] == math.floor(seconds) * 10 ** 9 + round((seconds % 1.0) * 1e9)
        assert point["positions"] == motion.position[k].tolist()
        assert point["velocities"] == motion.velocity[k].tolist()
        assert point["accelerations"] == motion.acceleration[k].tolist()
        assert point["effort"] == []
    assert points[-1]["positions"] == WAYPOINTS[-1].tolist()
    # Plain Python values: YAML writes and reads it back unchanged.
    assert yaml.safe_load(yaml.safe_dump(message)) == message


def test_rounding_onto_one_nanosecond_keeps_the_final_waypoint():
    # A grid whose last step is far below a nanosecond: the point before the final waypoint
    # gives way to it.
    timing = veltrane.Timing.from_knots(WAYPOINTS[:2], [0.0, 1.0 + 1e-10], 10.0, 10.0, 100.0)
    points = timing.to_joint_trajectory(rate=1.0)["points"]
    assert [_nanoseconds(point) for point in points] == [0, 1_000_000_000]
    assert points[-1]["positions"] == WAYPOINTS[1].tolist()
    names = timing.to_joint_trajectory()["joint_names"]
    assert names == ["joint_1", "joint_2"]
    with pytest.raises(ValueError, match="every joint"):
        timing.to_joint_trajectory(["only_one"])


# A two-joint arm's limits as MoveIt and a URDF give them; the C# checks read the same files.
LIMITS_FILES = Path(__file__).resolve().parents[2] / "tests" / "hosts" / "limits"
MOVEIT = (LIMITS_FILES / "joint_limits.yaml").read_text(encoding="utf-8")
URDF = (LIMITS_FILES / "arm.urdf").read_text(encoding="utf-8")


def test_limits_from_a_moveit_file_and_a_urdf(tmp_path):
    moveit = tmp_path / "joint_limits.yaml"
    moveit.write_text(MOVEIT)
    limits = veltrane.limits_from_file(moveit, ["shoulder", "elbow"])
    assert limits["velocity"].tolist() == [1.5, 2.5]
    assert limits["acceleration"].tolist() == [4.0, 5.0]
    assert limits["jerk"].tolist() == [40.0, 50.0]
    lowest, highest = limits["position_limits"]
    assert lowest.tolist() == [-0.1, -math.inf] and highest.tolist() == [1.5, math.inf]
    timing = veltrane.retime(WAYPOINTS, limits["velocity"], limits["acceleration"],
                             limits["jerk"])
    check = timing.check_limits(position_limits=limits["position_limits"])
    # The shoulder's waypoints reach 2.0, past its upper limit of 1.5.
    assert not check.within_limits
    assert [breach.joint for breach in check.position_breaches] == [0]

    urdf = tmp_path / "arm.urdf"
    urdf.write_text(URDF)
    described = veltrane.limits_from_file(urdf, ["shoulder", "elbow"])
    assert described["velocity"].tolist() == [1.5, 2.5]
    assert described["acceleration"] is None and described["jerk"] is None
    assert described["position_limits"][0].tolist() == [-0.1, -math.inf]
    with pytest.raises(ValueError, match=r"no joint 'wrist' \(the file names shoulder, elbow\)"):
        veltrane.limits_from_file(urdf, ["shoulder", "wrist"])


@pytest.mark.parametrize("text,words", [
    ("joint_limits:\n  a:\n    max_speed: 1\n", "line 3: 'max_speed' is not a joint limit"),
    ("joint_limits:\n  a:\n    has_velocity_limits: true\n",
     "line 2: joint 'a' has velocity limits but no max_velocity"),
    ("joint_limits:\n  a: {max_jerk: 1}\n", "line 2: '{max_jerk: 1}': only plain values"),
    ("joint_limits:\n  a:\n    max_velocity: 1\n   max_jerk: 2\n",
     "line 4: indentation does not match"),
    ("default_velocity_scaling_factor: 0.1\n", "no joint_limits block"),
    ("<robot><joint name='a'><limit velocity='fast'/></joint></robot>", "is not a finite"),
    ("<robot><joint name='a'></robot>", "not a well-formed URDF"),
])
def test_malformed_limits_files_name_what_is_wrong(tmp_path, text, words):
    path = tmp_path / "limits"
    path.write_text(text)
    with pytest.raises(ValueError, match=re.escape(words)):
        veltrane.limits_from_file(path, ["a"])
