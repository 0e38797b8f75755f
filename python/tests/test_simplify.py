"""retime(..., simplify=TOL) on synthetic recordings: the C interface's bits, kept rows equal to
their source rows, every given row within the tolerance of the motion by a dense search of our
own, the limits by an independent model, the lower bound, pauses, refused input."""

from __future__ import annotations

import itertools
import numpy as np
import pytest
from conftest import bits, dense_peak_ratios, reference

import veltrane

LIMITS = (1.0, 3.0, 30.0)


def recording(rng: np.random.Generator, joints: int, rate: float, seconds: float, *,
              noise: float = 0.0, pauses: int = 0) -> np.ndarray:
    """A smooth arm motion sampled at ``rate`` Hz, positions rounded to 1e-4 (after ``noise``),
    standing still ``pauses`` times (repeated samples)."""
    t = np.arange(0.0, seconds, 1.0 / rate)[:, None]
    amplitudes = rng.uniform(0.2, 0.8, size=joints)
    frequencies = rng.uniform(0.1, 0.4, size=joints)
    phases = rng.uniform(0.0, 2.0 * np.pi, size=joints)
    # A slow swing per joint, fast enough to use a fair part of the limits.
    motion = amplitudes * np.sin(2.0 * np.pi * frequencies * t + phases)
    motion = motion + rng.normal(0.0, noise, size=motion.shape)
    rows = np.round(motion, 4)
    for index in sorted(rng.integers(1, rows.shape[0] - 1, size=pauses), reverse=True):
        rows = np.insert(rows, index, np.repeat(rows[index:index + 1], 25, axis=0), axis=0)
    return rows


def _given_rows(timing: veltrane.Timing) -> np.ndarray:
    """The indices of the timing's waypoints that are kept rows (not the extra ones, whose
    source row is -1)."""
    return np.flatnonzero(timing.source_rows >= 0)


def _kept(timing: veltrane.Timing) -> np.ndarray:
    """The kept rows: the source rows of the waypoints that stand for a given row."""
    return timing.source_rows[timing.source_rows >= 0]


def farthest_rows(timing: veltrane.Timing, rows: np.ndarray, tolerance,
                  margin: bool = True) -> np.ndarray:
    """Per given row, the least over a dense time grid of its largest joint distance from the
    motion, in units of each joint's tolerance, less the grid's margin: between two grid times
    a joint moves at most its velocity limit times half the step (a fortieth of its tolerance),
    so a row within the tolerance at some time is within it plus that at the nearest grid
    time."""
    tolerance = np.broadcast_to(np.asarray(tolerance, dtype=np.float64), (timing.dof,))
    step = 0.05 * float(np.min(tolerance / timing.velocity_limits))
    grid = np.arange(timing.time_knots[0], timing.time_knots[-1] + step, step)
    margin = timing.velocity_limits * (0.5 * step) / tolerance if margin else 0.0
    positions = timing.sample(grid).position
    knots = timing.time_knots[_given_rows(timing)]
    kept = _kept(timing)
    worst = np.empty(rows.shape[0])
    for index, row in enumerate(rows):
        # The row's time lies between the knots of the kept rows around it.
        after = int(np.searchsorted(kept, index))
        low = knots[max(after - 1, 0)]
        high = knots[min(after, kept.shape[0] - 1)]
        window = (grid >= low - step) & (grid <= high + step)
        distance = np.abs(positions[window] - row) / tolerance - margin
        worst[index] = distance.max(axis=1).min()
    return worst


def _recordings():
    rng = np.random.default_rng(17)
    yield "250 Hz, 6 joints", recording(rng, 6, 250.0, 3.0), 2e-3
    yield "1 kHz, 2 joints, noise, pauses", recording(rng, 2, 1000.0, 1.5, noise=2e-5,
                                                       pauses=2), 2e-3
    yield "100 Hz, 7 joints, per joint", recording(rng, 7, 100.0, 4.0, pauses=1), \
        np.array([2e-3, 1e-3, 2e-3, 3e-3, 2e-3, 1e-3, 5e-3])


RECORDINGS = list(_recordings())


@pytest.mark.parametrize("name,rows,tolerance", RECORDINGS, ids=[r[0] for r in RECORDINGS])
def test_simplified_timings_hold_every_row_within_the_tolerance(name, rows, tolerance):
    bound = veltrane.lower_bound(rows, *LIMITS)
    band_bound = veltrane.lower_bound(rows, *LIMITS, tolerance=tolerance)
    for rest_to_rest, exact_rows in itertools.product((False, True), (False, True)):
        timing = veltrane.retime(rows, *LIMITS, simplify=tolerance, rest_to_rest=rest_to_rest,
                                 exact_rows=exact_rows)
        # One source row per waypoint; rest to rest's extras, second and last but one, are -1.
        assert timing.source_rows.shape[0] == timing.waypoint_count
        extras = [1, timing.waypoint_count - 2] if rest_to_rest else []
        assert np.flatnonzero(timing.source_rows < 0).tolist() == extras
        kept = _kept(timing)
        assert kept[0] == 0 and kept[-1] == rows.shape[0] - 1 and (np.diff(kept) > 0).all()
        assert kept.shape[0] < rows.shape[0] // 4
        assert timing.waypoint_count == kept.shape[0] + (2 if rest_to_rest else 0)
        passed = timing.waypoints[_given_rows(timing)]
        if exact_rows:
            assert bits(passed) == bits(rows[kept])
        else:
            # The band: the first and the last exact, the others within the tolerance.
            assert bits(passed[[0, -1]]) == bits(rows[kept[[0, -1]]])
            assert (np.abs(passed - rows[kept]) <= np.broadcast_to(tolerance, rows.shape[1])).all()
        assert 0.0 < band_bound <= timing.total_duration
        assert 0.0 <= timing.max_deviation <= np.max(tolerance)
        assert (farthest_rows(timing, rows, tolerance) <= 1.0).all()
        if np.ndim(tolerance) == 0:
            # The deviation reported is the one the grid finds, to the grid's margin and the
            # library's refinement (a 64th of the tolerance).
            found = farthest_rows(timing, rows, tolerance, margin=False).max() * tolerance
            assert abs(found - timing.max_deviation) <= (0.025 + 1.0 / 64.0) * tolerance
        assert timing.within_limits and (dense_peak_ratios(timing) <= 1.0 + 1e-9).all()
        assert bound <= timing.total_duration <= 2.5 * bound


@pytest.mark.parametrize("rest_to_rest,period,tolerance", [(False, 0.0, (2e-3,)),
                                                           (True, 0.004, (2e-3, 1e-3))])
def test_simplified_timings_are_the_c_interfaces_bits(rest_to_rest, period, tolerance):
    rows = recording(np.random.default_rng(5), len(tolerance), 250.0, 2.0, pauses=1)
    timing = veltrane.retime(rows, *LIMITS, rest_to_rest=rest_to_rest, period=period or None,
                             simplify=np.array(tolerance))
    limits = [np.full(rows.shape[1], value) for value in LIMITS]
    expected = reference(rows, *limits, retime=(rest_to_rest, 0, period, False),
                         simplify=tolerance)
    assert expected["retime_status"] == ["0"]
    assert [str(row) for row in timing.source_rows] == expected["retimed_source_rows"]
    assert bits([timing.max_deviation]) == expected["retimed_max_deviation"]
    assert bits(timing.waypoints) == expected["retimed_waypoints"]
    assert bits(timing.time_knots) == expected["retimed_time_knots"]
    grid = timing.sample(period=0.004)
    assert bits(grid.position) == expected["retimed_grid_position"]
    assert bits(grid.jerk) == expected["retimed_grid_jerk"]


@pytest.mark.parametrize("states,extras", [
    ({"start_acceleration": [0.5, -0.5]}, [1]),
    ({"end_acceleration": [-0.25, 0.25]}, [-2]),
    ({"start_acceleration": [0.5, -0.5], "end_acceleration": [0.0, 0.25]}, [1, -2]),
    ({"rest_to_rest": True}, [1, -2]),
], ids=["start", "end", "both", "rest to rest"])
def test_every_waypoint_has_its_source_row_and_extras_none(states, extras):
    rows = recording(np.random.default_rng(8), 2, 250.0, 1.5, noise=2e-5, pauses=1)
    timing = veltrane.retime(rows, *LIMITS, simplify=2e-3, **states)
    source = timing.source_rows
    assert source.shape[0] == timing.waypoint_count
    assert np.flatnonzero(source < 0).tolist() == sorted(e % source.shape[0] for e in extras)
    assert (source[source < 0] == -1).all()
    kept = _kept(timing)
    assert kept[0] == 0 and kept[-1] == rows.shape[0] - 1 and (np.diff(kept) > 0).all()
    passed = timing.waypoints[_given_rows(timing)]
    assert bits(passed[[0, -1]]) == bits(rows[kept[[0, -1]]])
    assert (np.abs(passed - rows[kept]) <= 2e-3).all()
    assert (farthest_rows(timing, rows, 2e-3) <= 1.0).all()
    if "rest_to_rest" in states:
        # A batch (which takes no states) gives the same rows, and its columns hold them too.
        batch = veltrane.plan_many([rows], *LIMITS, retime=True, simplify=2e-3, **states)
        assert batch[0].source_rows.tolist() == source.tolist()
        assert batch.source_rows.tolist() == source.tolist()
        assert bits(batch[0].time_knots) == bits(timing.time_knots)


def test_a_planned_recording_retimes_simplified_from_its_own_knots():
    rows = recording(np.random.default_rng(9), 3, 100.0, 2.0)
    planned = veltrane.plan(rows, *LIMITS, max_iterations=30)
    simplified = planned.retimed(simplify=2e-3)
    again = veltrane.retime(rows, *LIMITS, simplify=2e-3, initial_knots=planned.time_knots)
    assert bits(simplified.time_knots) == bits(again.time_knots)
    # Far shorter than the plan stretched as it is: the rounding of the samples sets its pace.
    assert simplified.total_duration < 0.5 * planned.feasible().total_duration
    assert (farthest_rows(simplified, rows, 2e-3) <= 1.0).all()


def test_pauses_are_legal_only_when_simplifying():
    rows = recording(np.random.default_rng(3), 2, 250.0, 1.0, pauses=1)
    with pytest.raises(veltrane.InvalidInput) as refused:
        veltrane.retime(rows, *LIMITS)
    assert refused.value.identifier == "RepeatedWaypoint"
    assert veltrane.retime(rows, *LIMITS, simplify=1e-3).within_limits


STILL = np.zeros((5, 2))
PATH = recording(np.random.default_rng(4), 2, 100.0, 0.5)


@pytest.mark.parametrize("waypoints,tolerance,entry", [
    (PATH, 0.0, "ToleranceNotPositive"),
    (PATH, [1e-3, np.nan], "ToleranceNotPositive"),
    (PATH, -1e-3, "ToleranceNotPositive"),
    (PATH, [1e-3, 1e-3, 1e-3], "ToleranceCount"),
    (PATH, [], "ToleranceCount"),
    (STILL, 1e-3, "NothingToTime"),
], ids=["zero", "NaN", "negative", "three for two joints", "none", "no motion"])
def test_refused_tolerances_get_a_status_and_both_texts(waypoints, tolerance, entry):
    with pytest.raises(veltrane.InvalidInput) as raised:
        veltrane.retime(waypoints, *LIMITS, simplify=tolerance)
    error = raised.value
    assert error.identifier == entry
    assert str(error).startswith(f"invalid input (status 1): {error.cause} {error.remedy}")
    assert str(error).endswith(error.message)
