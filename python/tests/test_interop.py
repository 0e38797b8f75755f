"""Timings, samples and errors that pickle and deep-copy; the SciPy-style interface: t(times,
nu), duration, N-d times, to_ppoly() and from_knots()."""

from __future__ import annotations

import copy
import pickle

import numpy as np
import pytest
from conftest import bits, random_limits, random_path

import veltrane
from veltrane.errors import LibraryNotFoundError, LibraryVersionError, error_for

RNG = np.random.default_rng(2024)
WAYPOINTS = random_path(RNG, 20, 4)
LIMITS = random_limits(RNG, 4)
TIMES = np.linspace(-0.1, 4.0, 37)


def _timings():
    fresh = veltrane.plan(WAYPOINTS, *LIMITS)
    used = veltrane.plan(WAYPOINTS, *LIMITS)
    used.check_limits()
    used.sample(TIMES)
    yield "fresh", fresh
    yield "used", used
    yield "stretched", used.stretched(1.3)
    yield "feasible", used.feasible(period=0.004)
    yield "from knots", veltrane.Timing.from_knots(WAYPOINTS, used.time_knots * 1.1, *LIMITS)
    yield "retimed", used.retimed(period=0.004)
    rested = veltrane.retime(WAYPOINTS, *LIMITS, rest_to_rest=True)
    rested.sample(TIMES)
    yield "retimed rest to rest, used", rested
    yield "simplified", veltrane.retime(np.repeat(WAYPOINTS, 2, axis=0), *LIMITS, simplify=0.01)


TIMINGS = list(_timings())


def _round_trips(value):
    yield pickle.loads(pickle.dumps(value))
    yield copy.deepcopy(value)


@pytest.mark.parametrize("name,timing", TIMINGS, ids=[t[0] for t in TIMINGS])
def test_timings_survive_pickle_and_deepcopy(name, timing):
    times = np.linspace(timing.time_knots[0], timing.time_knots[-1], 101)
    expected = timing.sample(times)
    for twin in _round_trips(timing):
        assert twin is not timing
        for field in ("waypoints", "time_knots", "segment_durations", "segment_scales",
                      "velocity_limits", "acceleration_limits", "jerk_limits"):
            assert bits(getattr(twin, field)) == bits(getattr(timing, field)), field
            assert not getattr(twin, field).flags.writeable, field
        assert (twin.iterations, bits([twin.convergence_metric]), twin.stretch_factor,
                twin.max_deviation) == \
            (timing.iterations, bits([timing.convergence_metric]), timing.stretch_factor,
             timing.max_deviation)
        if timing.source_rows is None:
            assert twin.source_rows is None
        else:
            assert twin.source_rows.tolist() == timing.source_rows.tolist()
            assert twin.source_rows.dtype == np.int64 and not twin.source_rows.flags.writeable
        # The trajectory is fitted again, to the same bits.
        samples = twin.sample(times)
        for got, want in zip(samples, expected):
            assert bits(got) == bits(want)
        assert twin.check_limits() == timing.check_limits()


def test_samples_and_limit_checks_survive_pickle_and_deepcopy():
    timing = TIMINGS[1][1]
    for value in (timing.sample(TIMES), timing.sample(rate=100.0), timing.check_limits(),
                  timing.segment_peaks()):
        for twin in _round_trips(value):
            assert type(twin) is type(value)
            for got, want in zip(twin, value):
                assert bits(got) == bits(want) if isinstance(want, np.ndarray) else got == want


ERRORS = [
    error_for(1, "输入非法：路点位置必须全部为有限数"),
    error_for(3, "ICSP 未收敛：global_scale=1.815676 > 1.001000"),
    error_for(7, "未知的状态"),  # no class of its own: the status must survive anyway
    LibraryNotFoundError("veltrane_trajectory", ["VELTRANE_LIBRARY_DIR=/x: /x/lib.so.0"],
                         ["/x/lib.so.0: no such file"], configured="/x"),
    LibraryNotFoundError("veltrane_native_planning", ["the system loader: a.so"], []),
    LibraryVersionError("veltrane_trajectory", (2, 1, 0), (0, 1, 0), "/x/lib.so.0"),
    LibraryVersionError("veltrane_native_planning", None, (0, 1, 0), "/x/p.so.0",
                        missing=["veltrane_icsp_plan"]),
    LibraryVersionError("veltrane_native_planning", None, (0, 1, 0), "/x/p.so.0",
                        reason="three waypoints gave status 0 instead of 1"),
]
FIELDS = ("status", "message", "summary", "cause", "remedy", "entry", "library", "tried",
          "reasons", "configured", "found", "wanted", "path", "missing", "reason")


@pytest.mark.parametrize("error", ERRORS, ids=[repr(e)[:60] for e in ERRORS])
def test_every_error_survives_pickle_and_deepcopy(error):
    for twin in _round_trips(error):
        assert type(twin) is type(error)
        assert str(twin) == str(error)
        for field in FIELDS:
            assert getattr(twin, field, None) == getattr(error, field, None), field


@pytest.mark.parametrize("shape", [(), (5,), (3, 4), (2, 3, 2)])
def test_any_shape_of_times_samples_and_calls(shape):
    timing = TIMINGS[0][1]
    # Times a float32 holds exactly, so that float32 input asks for the same times.
    times = np.asarray(RNG.uniform(-0.5, timing.total_duration + 0.5, size=shape), dtype=np.float32)
    times = times.astype(np.float64)
    flat = timing.sample(times.reshape(-1))
    for form in (times, np.asfortranarray(times) if times.ndim else times,
                 times.astype(np.float32), times.tolist()):
        samples = timing.sample(form)
        assert samples.times.shape == shape
        for nu, quantity in enumerate(("position", "velocity", "acceleration", "jerk")):
            got = getattr(samples, quantity)
            assert got.shape == shape + (timing.dof,)
            assert bits(got) == bits(getattr(flat, quantity))
            assert bits(timing(form, nu)) == bits(got)
    assert timing(times, 4).shape == shape + (timing.dof,) and not timing(times, 7).any()
    with pytest.raises(ValueError):
        timing(times, -1)
    # A view with gaps reads the right times.
    wide = np.repeat(times.reshape(-1), 2)
    assert bits(timing(wide[::2])) == bits(flat.position)


def test_duration_is_the_total_duration_under_its_deprecated_name():
    for _, timing in TIMINGS:
        with pytest.warns(DeprecationWarning, match="use Timing.total_duration"):
            duration = timing.duration
        assert duration == timing.total_duration == timing.time_knots[-1] - timing.time_knots[0]


def test_to_ppoly_carries_the_splines_coefficients():
    for _, timing in TIMINGS:
        ppoly = timing.to_ppoly()
        knots = timing.time_knots
        segments = timing.waypoint_count - 1
        assert ppoly.c.shape == (4, segments, timing.dof)
        assert bits(ppoly.x) == bits(knots)
        # The coefficients are the library's own, as it hands them out.
        rows = np.empty(4 * segments * timing.dof)
        library = veltrane._library.trajectory()
        assert library.veltrane_trajectory_coefficients(timing._trajectory(), rows.ctypes.data,
                                                        rows.size) == 0
        assert bits(ppoly.c) == bits(rows.reshape(segments, timing.dof, 4).transpose(2, 0, 1))
        # They are what sampling evaluates: the derivatives at each segment's start, and inside
        # it their Horner form in the time since its knot is the sampled position, to the bit.
        start = timing.sample(knots[:-1])
        assert bits(ppoly.c[3]) == bits(start.position)
        assert bits(ppoly.c[2]) == bits(start.velocity)
        assert bits(ppoly.c[1] * 2.0) == bits(start.acceleration)
        assert bits(ppoly.c[0] * 6.0) == bits(start.jerk)
        times = knots[:-1] + 0.61 * np.diff(knots)
        tau = (times - knots[:-1])[:, None]
        horner = ((ppoly.c[0] * tau + ppoly.c[1]) * tau + ppoly.c[2]) * tau + ppoly.c[3]
        assert bits(horner) == bits(timing.sample(times).position)
        inside = np.linspace(knots[0], knots[-1], 401)
        for nu in range(4):
            scale = max(float(np.abs(timing(inside, nu)).max()), 1.0)
            np.testing.assert_allclose(ppoly(inside, nu), timing(inside, nu), rtol=0,
                                       atol=1e-12 * scale)
        assert np.isnan(ppoly(knots[-1] + 1.0)).all()


def test_from_knots_measures_a_timing_from_elsewhere():
    planned = TIMINGS[0][1]
    again = veltrane.Timing.from_knots(planned.waypoints.tolist(), list(planned.time_knots),
                                       *LIMITS)
    assert bits(again.sample(TIMES).acceleration) == bits(planned.sample(TIMES).acceleration)
    assert again.check_limits() == planned.check_limits()
    assert bits(again.segment_durations) == bits(np.diff(planned.time_knots))
    assert np.isnan(again.segment_scales).all() and again.iterations == 0
    assert again.feasible().within_limits
    with pytest.raises(ValueError, match="one time per waypoint"):
        veltrane.Timing.from_knots(WAYPOINTS, planned.time_knots[:-1], *LIMITS)
    with pytest.raises(ValueError, match="one value per joint"):
        veltrane.Timing.from_knots(WAYPOINTS, planned.time_knots, [1.0, 2.0], 1.0, 1.0)
    backwards = planned.time_knots.copy()
    backwards[[3, 4]] = backwards[[4, 3]]
    with pytest.raises(veltrane.InvalidInput):
        veltrane.Timing.from_knots(WAYPOINTS, backwards, *LIMITS)
