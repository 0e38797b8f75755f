"""The motion behind a timing, through the trajectory library: the C interface's bits, the
spline's defining properties, limits and stretches."""

from __future__ import annotations

import re

import numpy as np
import pytest
from conftest import PACKAGE_ROOT, bits, random_limits, random_path, reference

import veltrane
import veltrane._library

RATE = 250.0
PERIOD = 1.0 / RATE  # so that the grid of the rate and of the period are the same grid


def _problems():
    rng = np.random.default_rng(7)
    yield "two joints", np.array([[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0]]), \
        (np.array([1.0, 1.0]), np.array([2.0, 2.0]), np.array([10.0, 10.0]))
    for index, (count, dof) in enumerate([(9, 1), (30, 4), (70, 6)]):
        yield f"random walk {index}", random_path(rng, count, dof), random_limits(rng, dof)


PROBLEMS = list(_problems())
IDS = [problem[0] for problem in PROBLEMS]


def _doubles(words):
    return np.array([int(word, 16) for word in words], dtype=np.uint64).view(np.float64)


@pytest.mark.parametrize("name,waypoints,limits", PROBLEMS, ids=IDS)
def test_motion_is_the_c_interfaces_bits(name, waypoints, limits):
    timing = veltrane.plan(waypoints, *limits)
    expected = reference(waypoints, *limits, period=PERIOD)
    assert bits(timing.time_knots) == expected["time_knots"]

    for grid in (timing.sample(rate=RATE), timing.sample(period=PERIOD)):
        assert bits(grid.times) == expected["grid_times"]
        for quantity in ("position", "velocity", "acceleration", "jerk"):
            assert bits(getattr(grid, quantity)) == expected[f"grid_{quantity}"], quantity

    at = timing.sample(_doubles(expected["at_times"]))
    for quantity in ("position", "velocity", "acceleration", "jerk"):
        assert bits(getattr(at, quantity)) == expected[f"at_{quantity}"], quantity

    peaks = timing.segment_peaks()
    for quantity in ("velocity", "acceleration", "jerk"):
        assert bits(getattr(peaks, quantity)) == expected[f"peak_{quantity}"], quantity
    assert bits(timing.peak_ratios()) == expected["joint_ratios"]
    check = timing.check_limits()
    assert bits([check.worst_ratio]) == expected["worst_ratio"]
    worst = [int(word) for word in expected["worst"]]
    assert [check.worst_joint, check.worst_segment,
            veltrane.timing.QUANTITIES.index(check.worst_quantity),
            int(check.within_limits)] == worst
    assert timing.within_limits is check.within_limits

    assert bits([timing.feasible_factor()]) == expected["feasible_factor"]
    assert bits([timing.feasible_factor(PERIOD)]) == expected["feasible_period_factor"]
    assert bits(timing.feasible(PERIOD).time_knots) == expected["stretched_knots"]


def _scale(waypoints) -> float:
    return max(1.0, float(np.abs(waypoints).max()))


@pytest.mark.parametrize("name,waypoints,limits", PROBLEMS, ids=IDS)
def test_the_motion_is_the_clamped_spline_through_the_waypoints(name, waypoints, limits):
    timing = veltrane.plan(waypoints, *limits)
    knots = timing.time_knots
    tolerance = 1e-12 * _scale(waypoints)

    # Interpolation: at every knot each joint is at its waypoint.
    at_knots = timing.sample(knots)
    np.testing.assert_allclose(at_knots.position, waypoints, rtol=0, atol=tolerance)

    # Zero velocity at both ends; at rest, exactly at the end waypoints, outside the knots.
    np.testing.assert_allclose(at_knots.velocity[[0, -1]], 0.0, atol=1e-12 * _scale(waypoints))
    outside = timing.sample([knots[0] - 2.0, knots[-1] + 0.5])
    np.testing.assert_array_equal(outside.position, waypoints[[0, -1]])
    for quantity in (outside.velocity, outside.acceleration, outside.jerk):
        assert np.all(quantity == 0.0)

    # Continuity of position, velocity and acceleration across every interior knot, from the
    # segment before (an ulp earlier) to the one that starts there.
    interior = knots[1:-1]
    before = timing.sample(np.nextafter(interior, -np.inf))
    after = timing.sample(interior)
    for quantity in ("position", "velocity", "acceleration"):
        np.testing.assert_allclose(getattr(before, quantity), getattr(after, quantity),
                                   rtol=0, atol=1e-9 * _scale(waypoints), err_msg=quantity)

    # Each quantity is the derivative of the one before, away from the knots.
    middles = 0.5 * (knots[:-1] + knots[1:])
    step = 1e-5 * float(np.diff(knots).min())
    ahead, behind, centre = (timing.sample(middles + step), timing.sample(middles - step),
                             timing.sample(middles))
    for lower, higher in (("position", "velocity"), ("velocity", "acceleration"),
                          ("acceleration", "jerk")):
        derivative = (getattr(ahead, lower) - getattr(behind, lower)) / (2.0 * step)
        np.testing.assert_allclose(derivative, getattr(centre, higher), rtol=1e-5,
                                   atol=1e-5 * float(np.abs(getattr(centre, higher)).max()),
                                   err_msg=higher)


def test_sample_shapes_follow_the_times():
    timing = veltrane.plan(PROBLEMS[2][1], *PROBLEMS[2][2])
    one = timing.sample(0.25)
    assert one.position.shape == (timing.dof,) and one.times.shape == ()
    many = timing.sample([0.25, 0.5, 0.0])
    assert many.jerk.shape == (3, timing.dof)
    np.testing.assert_array_equal(many.position[0], one.position)
    grid = timing.sample(rate=RATE)
    assert grid.times[0] == timing.time_knots[0] and grid.times[-1] == timing.time_knots[-1]
    np.testing.assert_allclose(np.diff(grid.times[:-1]), PERIOD, rtol=1e-9)
    assert 0.0 < grid.times[-1] - grid.times[-2] <= PERIOD * (1 + 1e-12)
    for wrong in (dict(), dict(times=[0.0], rate=RATE), dict(rate=0.0), dict(rate="fast"),
                  dict(times=[["0.0", "1.0"]])):
        with pytest.raises(ValueError):
            timing.sample(**wrong)


@pytest.mark.parametrize("seed", range(8))
def test_feasible_keeps_every_limit_on_random_dense_paths(seed):
    rng = np.random.default_rng(1000 + seed)
    dof = int(rng.integers(1, 8))
    waypoints = random_path(rng, int(rng.integers(20, 120)), dof, step=0.05)
    limits = random_limits(rng, dof)
    # A few iterations only, so that the plan itself often breaks a limit.
    timing = veltrane.plan(waypoints, *limits, max_iterations=int(rng.integers(0, 4)))
    feasible = timing.feasible()
    assert feasible.within_limits
    assert np.all(feasible.peak_ratios() <= 1.0)

    # An independent look: dense samples never exceed a limit.
    times = np.linspace(feasible.time_knots[0], feasible.time_knots[-1], 20000)
    motion = feasible.sample(times)
    for quantity, limit in zip(("velocity", "acceleration", "jerk"), limits):
        assert np.all(np.abs(getattr(motion, quantity)) <= limit * (1.0 + 1e-12)), quantity

    # And it is the least such stretch: a slightly smaller one breaks a limit.
    factor = feasible.stretch_factor
    assert not timing.stretched(factor * (1.0 - 1e-9)).within_limits

    # Rounded to the control period: a whole number of periods, still within the limits.
    rounded = timing.feasible(period=PERIOD)
    periods = rounded.total_duration / PERIOD
    assert abs(periods - round(periods)) < 1e-6
    assert rounded.within_limits and rounded.stretch_factor >= factor


def test_a_stretch_slows_the_same_motion():
    waypoints, limits = PROBLEMS[2][1], PROBLEMS[2][2]
    timing = veltrane.plan(waypoints, *limits)
    factor = 1.75
    slow = timing.stretched(factor)
    knots = slow.time_knots
    assert knots[0] == timing.time_knots[0]
    for i, duration in enumerate(slow.segment_durations):
        assert knots[i + 1] == knots[i] + duration
        assert duration == (timing.time_knots[i + 1] - timing.time_knots[i]) * factor
    assert slow.iterations == timing.iterations and slow.stretch_factor == factor
    np.testing.assert_array_equal(slow.segment_scales, timing.segment_scales)

    times = np.linspace(0.0, timing.total_duration, 57)
    fast, stretched = timing.sample(times), slow.sample(times * factor)
    np.testing.assert_allclose(stretched.position, fast.position, atol=1e-9)
    np.testing.assert_allclose(stretched.velocity * factor, fast.velocity, atol=1e-9)
    np.testing.assert_allclose(stretched.acceleration * factor**2, fast.acceleration, atol=1e-8)
    np.testing.assert_allclose(slow.peak_ratios()[:, 2] * factor**3, timing.peak_ratios()[:, 2],
                               rtol=1e-9)


def test_trajectory_failures_raise_with_the_librarys_message():
    timing = veltrane.plan(PROBLEMS[0][1], *PROBLEMS[0][2])
    failures = [
        (lambda: timing.sample([0.1, np.nan]), "输入非法：采样时间 1 为 NaN"),
        (lambda: timing.stretched(0.0), "输入非法：factor 必须为有限正数"),
        (lambda: timing.stretched(np.inf), "输入非法：factor 必须为有限正数"),
        (lambda: timing.feasible(period=-1.0), "输入非法：period 必须为 0 或有限正数"),
        (lambda: timing.sample(period=np.inf), "输入非法：period 必须为有限正数"),
        (lambda: timing.sample(period=1e-300), "输入非法：采样网格的时间数超出 int32_t 范围"),
    ]
    for call, message in failures:
        with pytest.raises(veltrane.InvalidInput) as raised:
            call()
        assert raised.value.message == message and raised.value.status == 1


def test_the_loaded_trajectory_library_is_the_headers_version():
    header = (PACKAGE_ROOT.parent / "trajectory" / "veltrane_trajectory.h").read_text()
    version = tuple(int(re.search(rf"VELTRANE_TRAJECTORY_VERSION_{part} (\d+)", header)[1])
                    for part in ("MAJOR", "MINOR", "PATCH"))
    assert veltrane.trajectory_library_version() == version
    assert veltrane._library.version_compatible(version)


@pytest.mark.parametrize("name,waypoints,limits", PROBLEMS, ids=IDS)
def test_position_range_holds_the_motion_and_is_reached(name, waypoints, limits):
    timing = veltrane.plan(waypoints, *limits)
    ranges = timing.position_range()
    assert ranges.shape == (timing.dof, 2) and not ranges.flags.writeable
    positions = timing.sample(rate=2000.0 / timing.total_duration * timing.waypoint_count).position
    span = ranges[:, 1] - ranges[:, 0]
    slack = 1e-12 * np.abs(ranges).max()
    assert np.all(positions >= ranges[:, 0] - slack) and np.all(positions <= ranges[:, 1] + slack)
    assert np.all(positions.min(axis=0) - ranges[:, 0] <= 1e-4 * span)
    assert np.all(ranges[:, 1] - positions.max(axis=0) <= 1e-4 * span)
    assert np.all(ranges[:, 0] <= waypoints.min(axis=0))
    assert np.all(ranges[:, 1] >= waypoints.max(axis=0))


def test_position_limits_name_the_joint_segment_and_overshoot():
    # Between the two equal waypoints the spline passes above them (at the middle of the
    # symmetric segment); the second joint rests from 0 to 2 and stays between them.
    waypoints = np.array([[0.0, 0.0], [1.0, 0.5], [1.0, 1.5], [0.0, 2.0]])
    timing = veltrane.Timing.from_knots(waypoints, [0.0, 1.0, 2.0, 3.0], 100.0, 100.0, 100.0)
    ranges = timing.position_range()
    top = timing.sample([1.5]).position[0, 0]
    assert ranges[0, 1] == pytest.approx(top, rel=1e-15) and ranges[0, 1] > 1.001
    assert ranges[0, 0] == 0.0
    assert timing.within_limits
    check = timing.check_limits(position_limits=(0.0, [1.0, 2.0]))
    assert not check.within_limits
    assert check.position_breaches == (
        veltrane.PositionBreach(0, 1, "max", float(ranges[0, 1] - 1.0)),)
    below = timing.check_limits(position_limits=([0.25, -1.0], 3.0)).position_breaches
    assert below == (veltrane.PositionBreach(0, 0, "min", 0.25),)
    roomy = timing.check_limits(position_limits=(-1.0, 3.0))
    assert roomy.within_limits and roomy.position_breaches == ()
    assert timing.check_limits() == roomy
    wrongs = [((1.0, 0.0), "no room"), (3.0, "a pair"), ((0.0, [1.0] * 3), "per joint")]
    for wrong, words in wrongs:
        with pytest.raises(ValueError, match=words):
            timing.check_limits(position_limits=wrong)
