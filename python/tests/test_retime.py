"""retime(), Timing.retimed() and lower_bound(): the C interface's bits, the limits by an
independent model, never slower than the stretched initial timing, never below the bound, rest
to rest, short paths and refused input."""

from __future__ import annotations

import numpy as np
import pytest
from conftest import bits, dense_peak_ratios, random_limits, random_path, reference

import veltrane

RNG = np.random.default_rng(16)


def _smooth_path(rng: np.random.Generator, count: int, dof: int) -> np.ndarray:
    """Sums of sinusoids sampled densely: the paths where the retime gains the most."""
    s = np.linspace(0.0, 1.0, count)[:, None]
    frequencies = rng.uniform(0.5, 3.0, size=(3, dof))
    phases = rng.uniform(0.0, 2.0 * np.pi, size=(3, dof))
    return sum(np.sin(2.0 * np.pi * frequencies[k] * s + phases[k]) / (k + 1) for k in range(3))


# (name, waypoints, limits, rest_to_rest, budget, period, initial from the plan)
CASES = [
    ("random walk from the plan", random_path(RNG, 40, 6), random_limits(RNG, 6),
     False, 0, 0.0, True),
    ("smooth, rest to rest, period", _smooth_path(RNG, 120, 7), random_limits(RNG, 7),
     True, 0, 0.004, True),
    ("small budget, no initial timing", random_path(RNG, 25, 3), random_limits(RNG, 3),
     False, 40, 0.0, False),
    ("two waypoints", np.array([[0.0, 1.0], [0.7, -0.2]]), ([1.0, 2.0], [2.0, 3.0], [10.0, 30.0]),
     False, 0, 0.0, False),
    ("three waypoints, rest to rest", np.array([[0.0], [0.4], [-0.3]]), ([1.0], [2.0], [8.0]),
     True, 0, 0.01, False),
]
IDS = [case[0] for case in CASES]


def _retimed(waypoints, limits, rest_to_rest, budget, period, initial) -> veltrane.Timing:
    options = dict(rest_to_rest=rest_to_rest, evaluation_budget=budget or None,
                   period=period or None)
    if initial:
        return veltrane.plan(waypoints, *limits).retimed(**options)
    return veltrane.retime(waypoints, *limits, **options)


@pytest.mark.parametrize("name,waypoints,limits,rest,budget,period,initial", CASES, ids=IDS)
def test_retimed_timings_are_the_c_interfaces_bits(name, waypoints, limits, rest, budget, period,
                                                   initial):
    timing = _retimed(waypoints, limits, rest, budget, period, initial)
    expected = reference(waypoints, *limits, retime=(rest, budget, period, initial))
    assert expected["retime_status"] == ["0"]
    assert bits(timing.waypoints) == expected["retimed_waypoints"]
    assert bits(timing.time_knots) == expected["retimed_time_knots"]
    assert bits([veltrane.lower_bound(waypoints, *limits)]) == expected["lower_bound"]
    grid = timing.sample(period=0.004)
    assert bits(grid.times) == expected["retimed_grid_times"]
    for quantity in ("position", "velocity", "acceleration", "jerk"):
        assert bits(getattr(grid, quantity)) == expected[f"retimed_grid_{quantity}"], quantity
    peaks = timing.segment_peaks()
    assert bits(peaks.jerk) == expected["retimed_peak_jerk"]
    assert bits(timing.peak_ratios()) == expected["retimed_joint_ratios"]
    assert bits(timing.segment_durations) == bits(np.diff(timing.time_knots))
    assert timing.iterations == 0 and np.isnan(timing.convergence_metric)
    assert timing.source_rows is None and timing.max_deviation is None


def _random_problems():
    rng = np.random.default_rng(1616)
    for index in range(10):
        count = int(rng.choice([2, 3, 5, 30, 150]))
        dof = int(rng.integers(1, 8))
        maker = _smooth_path if index % 2 else random_path
        yield index, maker(rng, count, dof), random_limits(rng, dof)


PROBLEMS = list(_random_problems())


@pytest.mark.parametrize("index,waypoints,limits", PROBLEMS, ids=[str(p[0]) for p in PROBLEMS])
def test_retimed_timings_keep_the_limits_and_beat_the_stretch(index, waypoints, limits):
    bound = veltrane.lower_bound(waypoints, *limits)
    count = waypoints.shape[0]
    planned = veltrane.plan(waypoints, *limits, max_iterations=50) if count >= 4 else None
    for rest_to_rest in (False, True):
        for period in (None, 0.004):
            timing = (planned.retimed(rest_to_rest=rest_to_rest, period=period)
                      if planned is not None
                      else veltrane.retime(waypoints, *limits, rest_to_rest=rest_to_rest,
                                           period=period))
            case = (rest_to_rest, period)
            assert timing.within_limits, case
            assert (dense_peak_ratios(timing) <= 1.0 + 1e-9).all(), case
            assert timing.total_duration >= bound, case
            if planned is not None and not rest_to_rest:
                # (With rest to rest the path has two more waypoints, so the plain stretch is
                # no motion of it.)
                assert timing.total_duration <= planned.feasible(period).total_duration, case
            if period is not None:
                periods = timing.total_duration / period
                assert abs(periods - round(periods)) < 1e-6, case


def test_rest_to_rest_keeps_the_given_waypoints_and_ends_without_acceleration():
    waypoints = _smooth_path(RNG, 60, 4)
    limits = random_limits(RNG, 4)
    plain = veltrane.retime(waypoints, *limits)
    rested = veltrane.retime(waypoints, *limits, rest_to_rest=True)
    count = waypoints.shape[0]
    assert rested.waypoint_count == count + 2
    given = [0] + list(range(2, count)) + [count + 1]
    assert bits(rested.waypoints[given]) == bits(waypoints)
    assert bits(plain.waypoints) == bits(waypoints)
    ends = rested.sample(rested.time_knots[[0, -1]])
    assert (np.abs(ends.acceleration) <= 1e-9 * rested.acceleration_limits).all()
    assert not ends.velocity[1].any() and (np.abs(ends.velocity[0]) < 1e-15).all()
    assert bits(ends.position) == bits(waypoints[[0, -1]])
    # Without it the ends accelerate; the extra waypoints cost little time.
    assert np.abs(plain.sample(plain.time_knots[[0, -1]]).acceleration).max() > 1e-3
    assert rested.total_duration <= 1.1 * plain.total_duration


def test_short_paths_the_planner_refuses_retime():
    for waypoints in (np.array([[0.0, 0.0], [1.0, -0.5]]), np.array([[0.0], [1.0], [0.5]])):
        with pytest.raises(veltrane.InvalidInput):
            veltrane.plan(waypoints, 1.0, 2.0, 10.0)
        timing = veltrane.retime(waypoints, 1.0, 2.0, 10.0)
        assert timing.waypoint_count == waypoints.shape[0] and timing.time_knots[0] == 0.0
        assert timing.within_limits
        assert timing.total_duration >= veltrane.lower_bound(waypoints, 1.0, 2.0, 10.0)
        assert timing.retimed().total_duration <= timing.total_duration


def _envelope_time(distance: float, v: float, a: float, j: float) -> float:
    """The least T whose speed envelope min(V, A t, A (T - t), J t (T - t) / 2) covers the
    distance over [0, T], by bisection over a fine numerical integral."""
    def covered(total: float) -> float:
        t = np.linspace(0.0, total, 200_001)
        speed = np.minimum.reduce([np.full_like(t, v), a * t, a * (total - t),
                                   j * t * (total - t) / 2.0])
        return float(np.sum((speed[1:] + speed[:-1]) * np.diff(t)) / 2.0)

    low, high = 0.0, 1.0
    while covered(high) < distance:
        high *= 2.0
    for _ in range(60):
        middle = 0.5 * (low + high)
        low, high = (middle, high) if covered(middle) < distance else (low, middle)
    return high


def test_the_lower_bound_is_the_envelopes_least_time_and_below_feasible_timings():
    # One joint: runs between turning values (here 2 and 1.5), each a move from rest to rest.
    for (v, a, j) in [(1.0, 2.0, 10.0), (1.0, 1e9, 1e9), (3.0, 0.5, 2.0), (0.2, 5.0, 1.0)]:
        bound = veltrane.lower_bound(np.array([[0.0], [1.0], [2.0], [0.5]]), v, a, j)
        exact = _envelope_time(2.0, v, a, j) + _envelope_time(1.5, v, a, j)
        assert exact * (1.0 - 1e-4) <= bound <= exact * (1.0 + 1e-9), (v, a, j)
        # The path sum: no segment faster than the velocity limit.
        assert bound >= 3.5 / v * (1.0 - 1e-12)
    for _, waypoints, limits in PROBLEMS[:6]:
        stretched = veltrane.Timing.from_knots(
            waypoints, np.arange(waypoints.shape[0], dtype=np.float64), *limits).feasible()
        assert stretched.total_duration >= veltrane.lower_bound(waypoints, *limits)
    # Repeated waypoints are allowed here.
    assert veltrane.lower_bound(np.array([[0.0], [1.0], [1.0], [0.0]]), 1.0, 2.0, 10.0) > 0.0


ARM = np.array([[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0]])

# Refusals by the library: (name, arguments changed, the catalogue entry, whether the C program
# can pose the same case).
REFUSALS = [
    ("one waypoint", dict(waypoints=ARM[:1]), "TrajectoryCounts", True),
    ("NaN position", dict(waypoints=np.where(ARM == 0.5, np.nan, ARM)), "WaypointsNotFinite",
     True),
    ("repeated waypoint", dict(waypoints=ARM[[0, 1, 2, 2, 3]]), "RepeatedWaypoint", True),
    ("zero limit", dict(jerk=[10.0, 0.0]), "LimitsNotPositive", True),
    ("budget of -1", dict(evaluation_budget=-1), "BudgetInvalid", True),
    ("budget of 1", dict(evaluation_budget=1), "BudgetInvalid", True),
    ("negative period", dict(period=-0.01), "StretchPeriodInvalid", True),
    ("initial knots too few", dict(initial_knots=[0.0, 1.0, 2.0]), "InitialKnotCountMismatch", False),
    ("no initial knots", dict(initial_knots=[]), "InitialKnotCountMismatch", False),
    ("initial knots not increasing", dict(initial_knots=[0.0, 1.0, 1.0, 2.0]),
     "InitialKnotsNotIncreasing", False),
    ("NaN initial knot", dict(initial_knots=[0.0, np.nan, 1.0, 2.0]), "InitialKnotsNotIncreasing",
     False),
]


@pytest.mark.parametrize("name,changes,entry,in_c", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_input_gets_a_status_and_both_texts(name, changes, entry, in_c):
    arguments = dict(waypoints=ARM, velocity=[1.0, 1.0], acceleration=2.0, jerk=[10.0, 10.0])
    arguments.update(changes)
    with pytest.raises(veltrane.InvalidInput) as raised:
        veltrane.retime(**arguments)
    error = raised.value
    assert error.status == 1 and error.identifier == entry
    text = str(error)
    assert text.startswith("invalid input (status 1): ")
    assert error.cause in text and error.remedy in text and text.endswith(error.message)
    if in_c:
        waypoints = np.asarray(arguments["waypoints"], dtype=np.float64)
        limits = [np.broadcast_to(np.asarray(arguments[key], dtype=np.float64),
                                  (waypoints.shape[1],))
                  for key in ("velocity", "acceleration", "jerk")]
        expected = reference(waypoints, *limits,
                             retime=(False, changes.get("evaluation_budget", 0), changes.get("period", 0.0),
                                     False))
        assert expected["retime_status"] == ["1"]
        assert expected["retime_message"] == [error.message.encode().hex()]


@pytest.mark.parametrize("changes,match", [
    (dict(waypoints=[0.0, 1.0, 2.0]), "shape"),
    (dict(waypoints=[["a", "b"], ["c", "d"]]), "real numbers"),
    (dict(velocity=[1.0, 2.0, 3.0]), "one value per joint"),
    (dict(initial_knots=np.zeros((4, 1))), "one time per waypoint"),
    (dict(rest_to_rest="yes"), "rest_to_rest"),
    (dict(evaluation_budget=2.5), "evaluation_budget must be an integer"),
    (dict(evaluation_budget=2**40), "32 bits"),
    (dict(period="soon"), "period must be a real number"),
    (dict(simplify=[[1e-3, 1e-3]]), "simplify must be"),
    (dict(simplify="small"), "simplify must be"),
])
def test_arguments_the_library_cannot_see_are_value_errors(changes, match):
    arguments = dict(waypoints=ARM, velocity=1.0, acceleration=2.0, jerk=10.0)
    arguments.update(changes)
    with pytest.raises(ValueError, match=match):
        veltrane.retime(**arguments)


def test_any_layout_of_the_arguments_gives_the_same_bits():
    waypoints = random_path(RNG, 30, 3)
    limits = random_limits(RNG, 3)
    initial = np.cumsum(RNG.uniform(0.1, 0.3, 30))
    expected = veltrane.retime(waypoints, *limits, initial_knots=initial)
    strided = np.repeat(initial, 2)[::2]
    for form in (dict(waypoints=np.asfortranarray(waypoints)),
                 dict(waypoints=waypoints.tolist(), initial_knots=initial.tolist()),
                 dict(initial_knots=strided),
                 dict(velocity=limits[0].tolist(), jerk=limits[2].astype(np.longdouble))):
        arguments = dict(waypoints=waypoints, velocity=limits[0], acceleration=limits[1],
                         jerk=limits[2], initial_knots=initial)
        arguments.update(form)
        got = veltrane.retime(**arguments)
        assert bits(got.time_knots) == bits(expected.time_knots)


def test_the_old_option_names_still_work_with_a_deprecation_warning():
    """initial and budget, renamed initial_knots and evaluation_budget (the C# and JSON names),
    give the same bits for one more release and warn; both spellings at once are refused."""
    waypoints = random_path(RNG, 12, 2)
    limits = random_limits(RNG, 2)
    planned = veltrane.plan(waypoints, *limits)
    expected = veltrane.retime(waypoints, *limits, initial_knots=planned.time_knots,
                               evaluation_budget=40)
    calls = [lambda: veltrane.retime(waypoints, *limits, initial=planned.time_knots,
                                     evaluation_budget=40),
             lambda: veltrane.retime(waypoints, *limits, initial_knots=planned.time_knots,
                                     budget=40),
             lambda: planned.retimed(budget=40)]
    for old, call in zip(("initial", "budget", "budget"), calls):
        with pytest.warns(DeprecationWarning, match=f"{old}= is deprecated"):
            timing = call()
        assert timing.time_knots.tobytes() == expected.time_knots.tobytes()
    with pytest.warns(DeprecationWarning), pytest.raises(TypeError, match="alone"):
        veltrane.retime(waypoints, *limits, evaluation_budget=40, budget=40)
    with pytest.warns(DeprecationWarning, match="budget= is deprecated"):
        batch = veltrane.plan_many([waypoints], *limits, retime=True, budget=40)
    assert batch[0].time_knots.tobytes() == veltrane.retime(
        waypoints, *limits, evaluation_budget=40).time_knots.tobytes()
