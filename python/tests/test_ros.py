"""A timing as a ROS 2 JointTrajectory: the library's samples, the times rounded to the nearest
nanosecond and strictly increasing."""

from __future__ import annotations

import math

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
