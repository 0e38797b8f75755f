"""What callers pass is converted once to C-ordered float64, and bad arguments never reach the
library."""

from __future__ import annotations

import numpy as np
import pytest
from conftest import bits

import veltrane
import veltrane._library

# Values that float32 holds exactly, so every form below stands for the same path.
PATH = np.array([[0.0, 0.0, 1.0], [0.5, 0.25, 1.5], [1.0, 0.75, 1.25], [1.5, 1.0, 0.5],
                 [2.0, 1.5, 0.75]])
LIMITS = (np.array([1.0, 0.75, 1.5]), np.array([2.0, 2.0, 3.0]), np.array([10.0, 8.0, 12.0]))


def _wide():
    wide = np.zeros((PATH.shape[0] * 2, PATH.shape[1] + 2))
    wide[::2, 1:-1] = PATH
    return wide[::2, 1:-1]


EQUIVALENT_PATHS = [
    ("nested lists", PATH.tolist()),
    ("tuple of tuples", tuple(map(tuple, PATH.tolist()))),
    ("float32", PATH.astype(np.float32)),
    ("Fortran order", np.asfortranarray(PATH)),
    ("transposed view", np.ascontiguousarray(PATH.T).T),
    ("strided view", _wide()),
    ("big-endian", PATH.astype(">f8")),
]


@pytest.mark.parametrize("name,waypoints", EQUIVALENT_PATHS, ids=[p[0] for p in EQUIVALENT_PATHS])
def test_every_array_form_plans_the_same_path(name, waypoints):
    expected = veltrane.plan(PATH, *LIMITS)
    timing = veltrane.plan(waypoints, *LIMITS)
    assert bits(timing.time_knots) == bits(expected.time_knots)
    assert bits(timing.segment_scales) == bits(expected.segment_scales)
    assert timing.waypoints.flags.c_contiguous and timing.waypoints.dtype == np.float64
    np.testing.assert_array_equal(timing.waypoints, PATH)


EQUIVALENT_LIMITS = [
    ("lists", [limit.tolist() for limit in LIMITS]),
    ("float32", [limit.astype(np.float32) for limit in LIMITS]),
    ("integer jerk", [LIMITS[0], LIMITS[1], [10, 8, 12]]),
    ("reversed view", [limit[::-1].copy()[::-1] for limit in LIMITS]),
]


@pytest.mark.parametrize("name,limits", EQUIVALENT_LIMITS, ids=[p[0] for p in EQUIVALENT_LIMITS])
def test_every_limit_form_plans_the_same_path(name, limits):
    expected = veltrane.plan(PATH, *LIMITS)
    assert bits(veltrane.plan(PATH, *limits).time_knots) == bits(expected.time_knots)


def test_integer_paths_are_read_as_numbers():
    integers = (PATH * 4).astype(np.int64)
    assert bits(veltrane.plan(integers, *LIMITS).time_knots) == \
        bits(veltrane.plan(PATH * 4, *LIMITS).time_knots)


def test_a_scalar_limit_holds_for_every_joint():
    scalar = veltrane.plan(PATH, 1.0, np.float32(2.0), 10)
    per_joint = veltrane.plan(PATH, [1.0] * 3, [2.0] * 3, [10.0] * 3)
    assert bits(scalar.time_knots) == bits(per_joint.time_knots)
    np.testing.assert_array_equal(scalar.jerk_limits, [10.0, 10.0, 10.0])


@pytest.fixture
def library_untouched(monkeypatch):
    def refuse():
        raise AssertionError("the library was called")

    monkeypatch.setattr(veltrane._library, "planning", refuse)


REJECTED = [
    ("one-dimensional path", dict(waypoints=[0.0, 1.0, 2.0, 3.0]), "shape"),
    ("three-dimensional path", dict(waypoints=np.zeros((4, 2, 1))), "shape"),
    ("scalar path", dict(waypoints=3.0), "shape"),
    ("ragged rows", dict(waypoints=[[0.0, 1.0], [1.0], [2.0, 3.0], [3.0, 4.0]]), "real numbers"),
    ("strings", dict(waypoints=[["0", "1"], ["1", "2"], ["2", "3"], ["3", "4"]]), "real numbers"),
    ("None inside", dict(waypoints=[[0.0, None], [1.0, 2.0], [2.0, 3.0], [3.0, 4.0]]),
     "real numbers"),
    ("complex", dict(waypoints=PATH.astype(complex)), "real numbers"),
    ("booleans", dict(waypoints=PATH > 0.5), "real numbers"),
    ("too few limits", dict(velocity=[1.0, 1.0]), "one value per joint (3)"),
    ("too many limits", dict(jerk=[1.0, 1.0, 1.0, 1.0]), "one value per joint (3)"),
    ("limits as a matrix", dict(acceleration=np.ones((3, 1))), "one value per joint (3)"),
    ("text limit", dict(velocity="fast"), "real numbers"),
    ("iteration cap beyond 32 bits", dict(max_iterations=2**31), "fit 32 bits"),
    ("fractional iteration cap", dict(max_iterations=2.5), "integer"),
    ("text threshold", dict(convergence_threshold="small"), "real number"),
]


@pytest.mark.parametrize("name,changes,words", REJECTED, ids=[r[0] for r in REJECTED])
def test_bad_arguments_are_value_errors_before_any_call(library_untouched, name, changes, words):
    arguments = dict(waypoints=PATH, velocity=LIMITS[0], acceleration=LIMITS[1], jerk=LIMITS[2])
    arguments.update(changes)
    with pytest.raises(ValueError, match=words.replace("(", r"\(").replace(")", r"\)")):
        veltrane.plan(**arguments)


# Numbers alone follow the rule arrays follow: a string is never parsed, a boolean is no number,
# and a value beyond the range of a double is a ValueError (float() alone would raise
# OverflowError).
def _calls():
    timing = veltrane.plan(PATH, *LIMITS)
    return {
        "plan": lambda **changed: veltrane.plan(
            **{"waypoints": PATH, "velocity": LIMITS[0], "acceleration": LIMITS[1],
               "jerk": LIMITS[2], **changed}),
        "retime": lambda **changed: veltrane.retime(
            **{"waypoints": PATH, "velocity": LIMITS[0], "acceleration": LIMITS[1],
               "jerk": LIMITS[2], **changed}),
        "plan_many": lambda **changed: veltrane.plan_many(
            **{"paths": [PATH], "velocity": LIMITS[0], "acceleration": LIMITS[1],
               "jerk": LIMITS[2], **changed}),
        "lower_bound": lambda **changed: veltrane.lower_bound(
            **{"waypoints": PATH, "velocity": LIMITS[0], "acceleration": LIMITS[1],
               "jerk": LIMITS[2], **changed}),
        "sample": lambda **changed: timing.sample(**changed),
        "feasible": lambda **changed: timing.feasible(**changed),
        "stretched": lambda **changed: timing.stretched(**changed),
    }


NOT_NUMBERS = [
    ("plan", dict(velocity="2"), "velocity must hold real numbers"),
    ("plan", dict(jerk=["10", "8", "12"]), "jerk must hold real numbers"),
    ("plan", dict(convergence_threshold="0.001"), "convergence_threshold must be a real number"),
    ("plan", dict(final_scale_tolerance=True), "final_scale_tolerance must be a real number"),
    ("plan", dict(max_iterations=True), "max_iterations must be an integer"),
    ("plan", dict(acceleration=True), "acceleration must hold real numbers"),
    ("retime", dict(period="0.01"), "period must be a real number"),
    ("retime", dict(period=np.array("0.01")), "period must be a real number"),
    ("retime", dict(velocity="2"), "velocity must hold real numbers"),
    ("retime", dict(simplify="0.01"), "simplify must be a tolerance"),
    ("plan_many", dict(velocity="2"), "velocity must hold real numbers"),
    ("plan_many", dict(retime=True, period="0.01"), "period must be a real number"),
    ("lower_bound", dict(jerk="50"), "jerk must hold real numbers"),
    ("sample", dict(period="0.01"), "period must be a real number"),
    ("sample", dict(rate="100"), "rate must be a real number"),
    ("feasible", dict(period="0.01"), "period must be a real number"),
    ("stretched", dict(factor="2"), "factor must be a real number"),
]
BEYOND_DOUBLES = [
    ("plan", dict(velocity=10**400)),
    ("plan", dict(acceleration=[2.0, 10**400, 3.0])),
    ("plan", dict(jerk=np.array(-10**400, dtype=object))),
    ("plan", dict(waypoints=[[0, 0, 1], [1, 0, 2], [2, 10**400, 1], [3, 1, 0]])),
    ("plan", dict(convergence_threshold=10**400)),
    ("retime", dict(period=10**400)),
    ("retime", dict(jerk=10**400)),
    ("retime", dict(simplify=[1e-3, 10**400, 1e-3])),
    ("plan_many", dict(velocity=[[1.0, 10**400, 1.0]])),
    ("plan_many", dict(paths=[[[0, 0, 1], [1, 0, 2], [2, 10**400, 1], [3, 1, 0]]])),
    ("lower_bound", dict(acceleration=10**400)),
    ("sample", dict(times=[0.0, 10**400])),
    ("sample", dict(rate=10**400)),
    ("stretched", dict(factor=-10**400)),
]


@pytest.mark.parametrize("call,changes,words", NOT_NUMBERS,
                         ids=[f"{c} {sorted(a)[0]}" for c, a, _ in NOT_NUMBERS])
def test_strings_and_booleans_are_never_taken_for_numbers(call, changes, words):
    with pytest.raises(ValueError, match=words):
        _calls()[call](**changes)


@pytest.mark.parametrize("call,changes", BEYOND_DOUBLES,
                         ids=[f"{c} {sorted(a)[0]}" for c, a in BEYOND_DOUBLES])
def test_numbers_beyond_doubles_are_value_errors(call, changes):
    with pytest.raises(ValueError, match="within the range of a double"):
        _calls()[call](**changes)


def test_large_integers_fractions_and_decimals_are_numbers():
    from decimal import Decimal
    from fractions import Fraction

    # 2**70 and 10**300 come to numpy as objects (beyond 64 bits), yet are doubles exactly or
    # to the nearest.
    expected = veltrane.plan(PATH * 2.0**70, 2.0**70, 10.0**300, [10.0] * 3)
    big = [[int(value * 4) * 2**68 for value in row] for row in PATH.tolist()]
    timing = veltrane.plan(big, 2**70, 10**300, [Fraction(10), Decimal("10"), 10])
    assert bits(timing.time_knots) == bits(expected.time_knots)
    retimed = veltrane.retime(PATH, *LIMITS, period=Fraction(1, 250))
    assert bits([retimed.total_duration]) == \
        bits([veltrane.retime(PATH, *LIMITS, period=0.004).total_duration])
