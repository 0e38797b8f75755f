"""plan_many(): every row as one plan() call gives it, bit for bit, and the Batch it returns."""

from __future__ import annotations

import copy
import pickle

import numpy as np
import pytest

import veltrane
from veltrane import _batch
from conftest import bits, random_path


@pytest.fixture(scope="module")
def paths():
    """Random paths of 3 joints and 5 to 40 waypoints, with two the planner rejects."""
    rng = np.random.default_rng(21)
    paths = [random_path(rng, int(rng.integers(5, 40)), 3) for _ in range(40)]
    paths[7] = paths[7][:3]                     # too few waypoints
    paths[19] = np.vstack([paths[19][:2], paths[19][1:]])  # a repeated waypoint
    return paths


def expect_rows_of_plan(batch, paths, limits, check_limits=False, **options):
    for index, path in enumerate(paths):
        row_limits = [value[index] if np.ndim(value) == 2 else value for value in limits]
        try:
            timing = veltrane.plan(path, *row_limits, **options)
        except veltrane.PlanningError as error:
            assert batch.status[index] == error.status, index
            assert batch.message[index] == error.message
            assert np.isnan(batch.total_duration[index])
            with pytest.raises(type(error)):
                batch[index]
            continue
        assert batch.status[index] == 0 and batch.message[index] == ""
        row = batch[index]
        for name in ("time_knots", "segment_durations", "segment_scales", "waypoints",
                     "velocity_limits", "jerk_limits"):
            assert bits(getattr(row, name)) == bits(getattr(timing, name)), (index, name)
        assert row.iterations == timing.iterations == batch.iterations[index]
        assert bits([row.convergence_metric]) == bits([timing.convergence_metric])
        assert bits([batch.total_duration[index]]) == bits([timing.total_duration])
        first, end = batch.offsets[index], batch.offsets[index + 1]
        assert bits(batch.time_knots[first:end]) == bits(timing.time_knots)
        if check_limits:
            check = timing.check_limits()
            assert batch.within_limits[index] == check.within_limits
            assert bits([batch.worst_ratio[index]]) == bits([check.worst_ratio])


@pytest.mark.parametrize("workers", [1, 4])
def test_every_row_is_one_plan_call(paths, workers):
    batch = veltrane.plan_many(paths, 1.5, [3.0, 4.0, 5.0], 30.0, workers=workers,
                               check_limits=True, max_iterations=300)
    assert len(batch) == len(paths)
    assert list(np.flatnonzero(batch.status)) == [7, 19]
    expect_rows_of_plan(batch, paths, (1.5, [3.0, 4.0, 5.0], 30.0), check_limits=True,
                        max_iterations=300)


def test_a_limit_row_per_path_and_the_final_scale_test(paths):
    rng = np.random.default_rng(5)
    velocity = rng.uniform(0.5, 2.0, (len(paths), 3))
    options = dict(max_iterations=5, enforce_final_scale=True, final_scale_tolerance=0.01)
    batch = veltrane.plan_many(paths, velocity, 5.0, 50.0, workers=3, **options)
    assert np.count_nonzero(batch.status == 3) > 0
    expect_rows_of_plan(batch, paths, (velocity, 5.0, 50.0), **options)


def test_flat_waypoints_with_offsets_give_the_same_batch(paths):
    listed = veltrane.plan_many(paths, 2.0, 5.0, 50.0, workers=2)
    flat = np.concatenate(paths)
    offsets = np.concatenate([[0], np.cumsum([len(path) for path in paths])])
    flat_batch = veltrane.plan_many(flat, 2.0, 5.0, 50.0, offsets=offsets, workers=1)
    for name in ("status", "iterations", "offsets"):
        assert np.array_equal(getattr(listed, name), getattr(flat_batch, name))
    assert bits(listed.time_knots) == bits(flat_batch.time_knots)
    assert list(listed.message) == list(flat_batch.message)


def test_errors_raise_gives_the_first_failing_paths_error(paths):
    with pytest.raises(veltrane.InvalidInput) as raised:
        veltrane.plan_many(paths, 2.0, 5.0, 50.0, errors="raise")
    with pytest.raises(veltrane.InvalidInput) as alone:
        veltrane.plan(paths[7], 2.0, 5.0, 50.0)
    assert raised.value.message == alone.value.message


def test_a_message_longer_than_its_slot_is_fetched_whole(paths, monkeypatch):
    monkeypatch.setattr(_batch, "MESSAGE_STRIDE", 8)
    batch = veltrane.plan_many(paths, 2.0, 5.0, 50.0, workers=2)
    for index in (7, 19):
        with pytest.raises(veltrane.InvalidInput) as alone:
            veltrane.plan(paths[index], 2.0, 5.0, 50.0)
        assert batch.message[index] == alone.value.message


@pytest.mark.parametrize("arguments, text", [
    (dict(paths=[np.zeros((5, 2)), np.zeros((5, 3))]), "path 1 has 3 joints"),
    (dict(paths=[np.zeros(5)]), "path 0 must be a real array"),
    (dict(paths=[], velocity=np.ones((1, 2))), "one row per path (0, 2)"),
    (dict(paths=np.zeros((10, 2)), offsets=[0, 6, 4]), "offsets must rise"),
    (dict(paths=np.zeros((10, 2)), offsets=[0, 11]), "offsets must rise"),
    (dict(paths=np.zeros((10, 2)), offsets=[0.0, 5.0]), "integer array"),
    (dict(velocity=np.ones((3, 2))), "one row per path (1, 2)"),
    (dict(workers=0), "workers must be at least 1"),
    (dict(errors="ignore"), "errors must be"),
])
def test_arguments_are_checked_before_planning(arguments, text):
    call = dict(paths=[np.arange(10.0).reshape(5, 2)], velocity=1.0)
    call.update(arguments)
    with pytest.raises(ValueError) as raised:
        veltrane.plan_many(call.pop("paths"), call.pop("velocity"), 2.0, 10.0, **call)
    assert text in str(raised.value)


@pytest.mark.parametrize("options", [{}, dict(check_limits=True), dict(retime=True)])
def test_no_paths_give_an_empty_batch(options):
    batch = veltrane.plan_many([], 2.0, [5.0, 5.0, 6.0], 50.0, workers=4, **options)
    assert len(batch) == 0 and batch.dof == 3 and list(batch.offsets) == [0]
    assert batch.status.shape == batch.total_duration.shape == batch.time_knots.shape == (0,)
    frame = batch.to_pandas()
    assert len(frame) == 0 and {"status", "message", "total_duration"} <= set(frame.columns)
    with pytest.raises(IndexError):
        batch[0]
    assert len(pickle.loads(pickle.dumps(batch))) == 0
    # With scalar limits nothing names the joints.
    assert veltrane.plan_many([], 2.0, 5.0, 50.0, **options).dof == 0


def test_options_are_plans_own(paths):
    with pytest.raises(TypeError, match="tolerance"):
        veltrane.plan_many(paths, 2.0, 5.0, 50.0, tolerance=0.1)
    # With retime=True the options are the retime's, and the plan's are refused.
    with pytest.raises(TypeError, match="with retime=True: max_iterations"):
        veltrane.plan_many(paths, 2.0, 5.0, 50.0, retime=True, max_iterations=10)
    with pytest.raises(TypeError, match="rest_to_rest"):
        veltrane.plan_many(paths, 2.0, 5.0, 50.0, rest_to_rest=True)
    with pytest.raises(TypeError, match="initial"):
        veltrane.plan_many(paths, 2.0, 5.0, 50.0, retime=True, initial=[0.0, 1.0])


def expect_rows_of_retime(batch, paths, limits, check_limits=False, **options):
    """Every row of a retimed batch is one retime() call on its path, bit for bit."""
    assert batch.retimed and list(batch.offsets) == [0] + list(np.cumsum([len(p) for p in paths]))
    for index, path in enumerate(paths):
        row_limits = [value[index] if np.ndim(value) == 2 else value for value in limits]
        try:
            timing = veltrane.retime(path, *row_limits, **options)
        except veltrane.PlanningError as error:
            assert (batch.status[index], batch.message[index]) == (error.status, error.message)
            assert np.isnan(batch.total_duration[index])
            assert batch.knot_offsets[index] == batch.knot_offsets[index + 1]
            with pytest.raises(type(error)):
                batch[index]
            continue
        assert batch.status[index] == 0 and batch.message[index] == ""
        row = batch[index]
        for name in ("waypoints", "time_knots", "segment_durations", "segment_scales",
                     "velocity_limits", "acceleration_limits", "jerk_limits"):
            assert bits(getattr(row, name)) == bits(getattr(timing, name)), (index, name)
        assert (row.iterations, row.source_rows, row.max_deviation) == (0, None, None)
        first, end = batch.knot_offsets[index], batch.knot_offsets[index + 1]
        assert bits(batch.time_knots[first:end]) == bits(timing.time_knots)
        assert bits(batch.retimed_waypoints[first:end]) == bits(timing.waypoints)
        assert bits([batch.total_duration[index]]) == bits([timing.total_duration])
        assert bits(row.sample(rate=200.0).jerk) == bits(timing.sample(rate=200.0).jerk)
        if check_limits:
            check = timing.check_limits()
            assert batch.within_limits[index] == check.within_limits
            assert bits([batch.worst_ratio[index]]) == bits([check.worst_ratio])


@pytest.mark.parametrize("workers,options", [
    (1, {}),
    (4, dict(rest_to_rest=True, period=0.004)),
    (3, dict(evaluation_budget=50)),
])
def test_a_retimed_batch_is_one_retime_call_per_path(paths, workers, options):
    # The short path retimes here; the repeated waypoint is refused as retime() refuses it.
    velocity = np.random.default_rng(6).uniform(0.5, 2.0, (len(paths), 3))
    batch = veltrane.plan_many(paths, velocity, [3.0, 4.0, 5.0], 30.0, workers=workers,
                               check_limits=True, retime=True, **options)
    assert list(np.flatnonzero(batch.status)) == [19]
    assert batch.within_limits.sum() == len(paths) - 1
    expect_rows_of_retime(batch, paths, (velocity, [3.0, 4.0, 5.0], 30.0), check_limits=True,
                          **options)
    extra = 2 if options.get("rest_to_rest") else 0
    assert list(np.diff(batch.knot_offsets)) == \
        [0 if index == 19 else len(path) + extra for index, path in enumerate(paths)]
    frame = batch.to_pandas()
    assert frame["knot_count"].tolist() == list(np.diff(batch.knot_offsets))
    assert frame["waypoint_count"].tolist() == [len(path) for path in paths]


def test_a_retimed_batch_pickles_raises_and_is_read_only(paths):
    batch = veltrane.plan_many(paths, 2.0, 5.0, 50.0, workers=2, retime=True, rest_to_rest=True)
    for restored in (pickle.loads(pickle.dumps(batch)), copy.deepcopy(batch)):
        assert restored.retimed
        for name in ("status", "knot_offsets", "time_knots", "retimed_waypoints",
                     "segment_durations"):
            assert bits(getattr(restored, name)) == bits(getattr(batch, name)), name
            assert not getattr(restored, name).flags.writeable
        assert bits(restored[3].waypoints) == bits(batch[3].waypoints)
    with pytest.raises(veltrane.InvalidInput) as raised:
        veltrane.plan_many(paths, 2.0, 5.0, 50.0, retime=True, errors="raise")
    assert raised.value.identifier == "RepeatedWaypoint"


def test_a_batch_pickles_and_copies_to_the_same_bits(paths):
    batch = veltrane.plan_many(paths, 2.0, 5.0, 50.0, workers=2, check_limits=True)
    for restored in (pickle.loads(pickle.dumps(batch)), copy.deepcopy(batch)):
        assert len(restored) == len(batch)
        for name in ("status", "iterations", "within_limits", "offsets"):
            assert np.array_equal(getattr(restored, name), getattr(batch, name))
            assert not getattr(restored, name).flags.writeable
        assert bits(restored.time_knots) == bits(batch.time_knots)
        assert list(restored.message) == list(batch.message)
        assert bits(restored[3].sample(rate=100.0).position) == \
            bits(batch[3].sample(rate=100.0).position)
        with pytest.raises(veltrane.InvalidInput):
            restored[7]


def test_to_pandas_has_a_row_per_path(paths):
    import pandas

    batch = veltrane.plan_many(paths, 2.0, 5.0, 50.0, check_limits=True)
    frame = batch.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert len(frame) == len(paths)
    assert list(frame.columns[:5]) == ["status", "message", "iterations", "convergence_metric",
                                       "total_duration"]
    assert frame["waypoint_count"].tolist() == [len(path) for path in paths]
    assert frame["within_limits"].tolist() == list(batch.within_limits)
    assert frame.loc[7, "message"] == batch.message[7]


def test_a_simplified_batch_is_one_simplified_retime_per_path():
    # Recordings with pauses (repeated rows, legal when simplifying), rounded to 1e-4.
    rng = np.random.default_rng(17)
    recordings = []
    for _ in range(6):
        t = np.linspace(0.0, 1.0, int(rng.integers(50, 300)))[:, None]
        rows = np.round(rng.uniform(0.2, 0.6, 2) * np.sin(rng.uniform(1.0, 4.0, 2) * t), 4)
        recordings.append(np.repeat(rows, rng.integers(1, 3, size=rows.shape[0]), axis=0))
    tolerance = [2e-3, 1e-3]
    batch = veltrane.plan_many(recordings, 1.0, 3.0, 30.0, retime=True, simplify=tolerance,
                               workers=3, check_limits=True)
    assert not batch.status.any() and batch.within_limits.all()
    for index, rows in enumerate(recordings):
        timing = veltrane.retime(rows, 1.0, 3.0, 30.0, simplify=tolerance)
        row = batch[index]
        assert row.source_rows.tolist() == timing.source_rows.tolist()
        first, end = batch.source_offsets[index], batch.source_offsets[index + 1]
        assert batch.source_rows[first:end].tolist() == timing.source_rows.tolist()
        assert bits([row.max_deviation, batch.max_deviation[index]]) == \
            bits([timing.max_deviation] * 2)
        assert bits(row.time_knots) == bits(timing.time_knots)
        assert bits(row.waypoints) == bits(timing.waypoints)
    assert batch.to_pandas()["knot_count"].tolist() == list(np.diff(batch.source_offsets))
