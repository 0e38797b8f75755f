"""A Timing cannot be changed, and no array reaches a library unless its length, type and
layout are the ones the call needs."""

from __future__ import annotations

import numpy as np
import pytest

import veltrane
from veltrane import _arrays

WAYPOINTS = np.array([[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0], [2.0, 1.1]])

# Each attribute a caller could once replace with an array of another length, which the library
# then read past its end (a velocity limit of one value for two joints, for instance).
ATTRIBUTES = ["velocity_limits", "acceleration_limits", "jerk_limits", "waypoints", "time_knots",
              "segment_durations", "segment_scales", "iterations", "convergence_metric",
              "stretch_factor", "total_duration", "duration", "dof", "source_rows",
              "max_deviation"]


@pytest.fixture(params=["fresh", "used", "stretched", "unpickled", "retimed"])
def timing(request):
    import pickle

    planned = veltrane.plan(WAYPOINTS, 2.0, 5.0, 50.0)
    if request.param == "used":
        planned.check_limits()
    elif request.param == "stretched":
        planned = planned.stretched(1.5)
    elif request.param == "unpickled":
        planned = pickle.loads(pickle.dumps(planned.stretched(1.25)))
    elif request.param == "retimed":
        planned = planned.retimed(rest_to_rest=True)
    return planned


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_no_attribute_can_be_replaced_or_removed(timing, name):
    before = timing.check_limits()
    with pytest.raises(AttributeError):
        setattr(timing, name, np.array([2.0]))
    with pytest.raises(AttributeError):
        delattr(timing, name)
    with pytest.raises(AttributeError):
        timing.new_attribute = 1  # no instance dictionary to hide a replacement in
    assert timing.check_limits() == before


@pytest.mark.parametrize("name", ["velocity_limits", "acceleration_limits", "jerk_limits",
                                  "waypoints", "time_knots", "segment_durations",
                                  "segment_scales"])
def test_no_array_can_be_written(timing, name):
    array = getattr(timing, name)
    assert array.dtype == np.float64 and not array.flags.writeable
    with pytest.raises(ValueError):
        array[0] = 1e300
    with pytest.raises(ValueError):
        array.flags.writeable = True


def test_samples_and_measurements_are_read_only(timing):
    arrays = [*timing.sample([0.1, 0.2]), *timing.sample(rate=100.0), *timing.segment_peaks(),
              timing.peak_ratios(), timing(np.array([0.1]), nu=1)]
    for array in arrays:
        with pytest.raises(ValueError):
            array[...] = 0.0


# What the call-time check refuses: each would have had a library read or write past an array.
ADDRESS_CASES = [
    ("one value short", np.zeros(2), 3),
    ("one value over", np.zeros(4), 3),
    ("float32", np.zeros(3, dtype=np.float32), 3),
    ("int64", np.zeros(3, dtype=np.int64), 3),
    ("every other value", np.zeros(6)[::2], 3),
    ("Fortran-ordered matrix", np.zeros((3, 2), order="F"), 6),
    ("a list", [0.0, 0.0, 0.0], 3),
]


@pytest.mark.parametrize("name,array,length", ADDRESS_CASES, ids=[c[0] for c in ADDRESS_CASES])
def test_arrays_are_checked_where_they_are_handed_over(name, array, length):
    with pytest.raises(ValueError, match=f"float64 array of {length} values"):
        _arrays.address(array, length)


def test_a_corrupted_timing_is_refused_at_the_call():
    # Even state reached around the public interface never gets past the check: the call raises
    # instead of letting the library read one limit for two joints.
    timing = veltrane.plan(WAYPOINTS, 2.0, 5.0, 50.0)
    object.__setattr__(timing, "_limits", (np.array([2.0]),) + timing._limit_arrays()[1:])
    for call in (timing.check_limits, timing.peak_ratios, timing.feasible_factor):
        with pytest.raises(ValueError, match="float64 array of 2 values"):
            call()
