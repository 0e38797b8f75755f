"""retime() from and to a moving state, Timing.state() and Timing.splice(): the states met at the
ends and at the seam, every waypoint passed and the limits kept, by SciPy's spline with the given
end velocities as a model apart from the libraries; refusals of states outside the limits."""

from __future__ import annotations

import numpy as np
import pytest
from conftest import random_limits

import veltrane

RNG = np.random.default_rng(30)


def _slow_path(rng: np.random.Generator, count: int, dof: int) -> np.ndarray:
    """Two low harmonics per joint: a path an arm runs at speed, where a splice lands mid-way."""
    s = np.linspace(0.0, 1.0, count)[:, None]
    frequencies = rng.uniform(0.5, 2.0, size=(2, dof))
    phases = rng.uniform(0.0, 2.0 * np.pi, size=(2, dof))
    return sum(np.sin(2.0 * np.pi * frequencies[k] * s + phases[k]) / (k + 1) for k in range(2))


def _model_ratios(timing, start_velocity, end_velocity) -> np.ndarray:
    """Each joint's largest |v|, |a|, |j| over its limit, densely sampled from SciPy's spline
    through the timing's waypoints with the given end velocities."""
    from scipy.interpolate import CubicSpline

    knots = timing.time_knots
    ratios = []
    for j in range(timing.dof):
        spline = CubicSpline(knots, timing.waypoints[:, j],
                             bc_type=((1, start_velocity[j]), (1, end_velocity[j])))
        times = (knots[:-1, None] + np.diff(knots)[:, None] * np.linspace(0, 1, 65)).reshape(-1)
        middles = 0.5 * (knots[:-1] + knots[1:])
        ratios.append([np.abs(spline(times, 1)).max() / timing.velocity_limits[j],
                       np.abs(spline(times, 2)).max() / timing.acceleration_limits[j],
                       np.abs(spline(middles, 3)).max() / timing.jerk_limits[j]])
    return np.array(ratios)


def _expect_starts_in(timing, position, velocity, acceleration) -> None:
    limits = (timing.velocity_limits, timing.acceleration_limits)
    p, v, a = timing.state(timing.time_knots[0])
    np.testing.assert_allclose(p, position, rtol=0, atol=1e-12)
    np.testing.assert_allclose(v, velocity, rtol=0, atol=1e-9 * np.max(limits[0]))
    np.testing.assert_allclose(a, acceleration, rtol=0, atol=1e-9 * np.max(limits[1]))


@pytest.mark.parametrize("case", range(6))
def test_retime_meets_random_start_and_end_states_and_keeps_the_limits(case):
    rng = np.random.default_rng(100 + case)
    dof = 1 + case % 3
    path = _slow_path(rng, 8 + 5 * case, dof)
    limits = random_limits(rng, dof)
    start_velocity = rng.uniform(-0.5, 0.5, dof) * limits[0]
    end_velocity = rng.uniform(-0.5, 0.5, dof) * limits[0]
    start_acceleration = rng.uniform(-1.0, 1.0, dof) * limits[1] if case % 2 else None
    timing = veltrane.retime(path, *limits, start_velocity=start_velocity,
                             end_velocity=end_velocity, start_acceleration=start_acceleration)
    extra = 0 if start_acceleration is None else 1
    assert timing.waypoints.shape[0] == path.shape[0] + extra
    # The given waypoints, to the bit, after the extra one.
    np.testing.assert_array_equal(timing.waypoints[0], path[0])
    np.testing.assert_array_equal(timing.waypoints[1 + extra:], path[1:])
    _expect_starts_in(timing, path[0], start_velocity,
                      timing.state(timing.time_knots[0])[2] if start_acceleration is None
                      else start_acceleration)
    _, v_end, _ = timing.state(timing.time_knots[-1])
    np.testing.assert_allclose(v_end, end_velocity, rtol=0, atol=1e-9 * np.max(limits[0]))
    assert (_model_ratios(timing, start_velocity, end_velocity) <= 1.0 + 1e-9).all()


def test_states_outside_the_limits_are_refused_naming_the_joint():
    path = np.array([[0.0, 0.0], [1.0, 0.5], [2.0, 0.0]])
    limits = ([1.0, 2.0], [3.0, 3.0], [20.0, 20.0])
    with pytest.raises(veltrane.PlanningError) as refused:
        veltrane.retime(path, *limits, start_velocity=[0.5, 2.5])
    assert refused.value.status == 1
    assert "关节 1 的起始速度 2.5" in str(refused.value)
    with pytest.raises(veltrane.PlanningError) as refused:
        veltrane.retime(path, *limits, end_acceleration=[-3.5, 0.0])
    assert refused.value.status == 1
    with pytest.raises(veltrane.PlanningError) as refused:
        veltrane.retime(path, *limits, start_acceleration=[0.0, 0.0], rest_to_rest=True)
    assert refused.value.status == 1
    with pytest.raises(ValueError):
        veltrane.retime(path, *limits, start_velocity=[0.5])


@pytest.mark.parametrize("share", [0.2, 0.45, 0.7])
def test_a_splice_continues_the_state_at_the_seam_onto_a_new_path(share):
    rng = np.random.default_rng(int(share * 100))
    dof = 3
    path = _slow_path(rng, 30, dof)
    limits = random_limits(rng, dof)
    running = veltrane.retime(path, *limits)
    t = share * running.total_duration
    fresh = path[-1] + np.cumsum(rng.uniform(-0.3, 0.3, size=(6, dof)), axis=0)
    for latency in (0.0, 0.01):
        spliced = running.splice(t, fresh, latency=latency)
        position, velocity, acceleration = running.state(t + latency)
        assert spliced.time_knots[0] == 0.0
        _expect_starts_in(spliced, position, velocity, acceleration)
        np.testing.assert_array_equal(spliced.waypoints[2:], fresh)
        _, v_end, a_end = spliced.state(spliced.time_knots[-1])
        np.testing.assert_array_equal(v_end, np.zeros(dof))
        assert (_model_ratios(spliced, velocity, np.zeros(dof)) <= 1.0 + 1e-9).all()


@pytest.mark.parametrize("seed", [7, 11, 13])
def test_a_splice_onto_the_running_motions_own_remaining_waypoints(seed):
    rng = np.random.default_rng(seed)
    dof = 2 + seed % 2
    path = _slow_path(rng, 40, dof)
    limits = random_limits(rng, dof)
    running = veltrane.retime(path, *limits)
    for share in (0.25, 0.5, 0.75):
        t = share * running.total_duration
        remaining = path[np.searchsorted(running.time_knots, t, side="right"):]
        spliced = running.splice(t, remaining)
        position, velocity, acceleration = running.state(t)
        _expect_starts_in(spliced, position, velocity, acceleration)
        np.testing.assert_array_equal(spliced.waypoints[2:], remaining)
        assert (_model_ratios(spliced, velocity, np.zeros(dof)) <= 1.0 + 1e-9).all()
        # It continues the running motion: no longer than what that motion had left, within
        # the rounding the limits' last ulps leave.
        assert spliced.total_duration <= (running.total_duration - t) * (1.0 + 1e-6), share


def test_pickles_copies_and_stretches_keep_the_states():
    import copy
    import pickle

    rng = np.random.default_rng(31)
    path = _slow_path(rng, 14, 3)
    limits = random_limits(rng, 3)
    running = veltrane.retime(path, *limits)
    t = 0.3 * running.total_duration
    remaining = path[np.searchsorted(running.time_knots, t, side="right"):]
    timings = {
        "states": veltrane.retime(path, *limits, start_velocity=0.3 * limits[0],
                                  end_velocity=-0.2 * limits[0],
                                  start_acceleration=0.1 * limits[1]),
        "splice": running.splice(t, remaining),
    }
    for name, timing in timings.items():
        times = np.linspace(timing.time_knots[0], timing.time_knots[-1], 41)
        expected = timing.sample(times)
        slower = timing.stretched(1.25)
        for label, again in (("pickled", pickle.loads(pickle.dumps(timing))),
                             ("copied", copy.deepcopy(timing))):
            motion = again.sample(times)  # refitted from the data alone
            for quantity in ("position", "velocity", "acceleration", "jerk"):
                np.testing.assert_array_equal(getattr(motion, quantity),
                                              getattr(expected, quantity),
                                              err_msg=f"{name} {label} {quantity}")
            np.testing.assert_array_equal(again.stretched(1.25).sample(times * 1.25).velocity,
                                          slower.sample(times * 1.25).velocity,
                                          err_msg=f"{name} {label} stretched")
        # The stretch divides the end velocities by its factor, and a pickle of it keeps them.
        _, velocity, _ = pickle.loads(pickle.dumps(slower)).state(slower.time_knots[0])
        np.testing.assert_allclose(velocity, timing.state(timing.time_knots[0])[1] / 1.25,
                                   rtol=0, atol=1e-9 * np.max(limits[0]))


def test_simplify_then_retime_from_and_to_a_moving_state():
    rng = np.random.default_rng(32)
    recorded = np.round(_slow_path(rng, 400, 2) * 0.5, 4)
    limits = ([1.0, 1.2], [3.0, 3.0], [30.0, 30.0])
    start_velocity = [0.4, -0.3]
    end_velocity = [-0.2, 0.1]
    start_acceleration = [0.5, 1.0]
    for exact_rows in (False, True):
        timing = veltrane.retime(recorded, *limits, simplify=2e-3, exact_rows=exact_rows,
                                 start_velocity=start_velocity, end_velocity=end_velocity,
                                 start_acceleration=start_acceleration)
        _expect_starts_in(timing, recorded[0], start_velocity, start_acceleration)
        _, v_end, _ = timing.state(timing.time_knots[-1])
        np.testing.assert_allclose(v_end, end_velocity, rtol=0, atol=1e-9)
        np.testing.assert_array_equal(timing.waypoints[-1], recorded[-1])
        assert timing.max_deviation <= 2e-3 * (1 + 1e-9)
        assert (_model_ratios(timing, start_velocity, end_velocity) <= 1.0 + 1e-9).all()
        # One row per waypoint of the timing, the extra one in none.
        assert timing.source_rows.shape[0] == timing.waypoint_count
        assert timing.source_rows[1] == -1
