"""retime() and lower_bound(): timings the trajectory library chooses itself, and the duration no
timing of a path can beat."""

from __future__ import annotations

import ctypes

import numpy as np

from . import _arrays, _library
from .timing import Timing, _check_trajectory


def _limits(velocity, acceleration, jerk, dof: int) -> tuple[bytes, bytes, bytes]:
    return (_arrays.limit_bytes(velocity, dof, "velocity"),
            _arrays.limit_bytes(acceleration, dof, "acceleration"),
            _arrays.limit_bytes(jerk, dof, "jerk"))


def retime_options(count: int, rest_to_rest, period, initial, budget):
    """The options record and the initial knots it points at (keep both alive for the call).

    The values go to the library as given, which refuses a period, budget or knot count it cannot
    use with a status and its message; only what it could not see (a type, a shape) is a
    ValueError here."""
    if rest_to_rest not in (True, False):
        raise ValueError(f"rest_to_rest must be True or False, got {rest_to_rest!r}")
    knots = None
    address = None
    if initial is not None:
        knots = _arrays.time_values(initial, "initial")
        if knots.ndim != 1:
            raise ValueError(f"initial must hold one time per waypoint ({count}), got shape "
                             f"{knots.shape}")
        # An empty array still goes as an address, so that the library reports the count.
        knots = np.ascontiguousarray(knots) if knots.shape[0] else np.zeros(1)[:0]
        address = knots.ctypes.data if not knots.shape[0] else _arrays.address(
            knots, knots.shape[0])
    options = _library.RetimeOptions(
        1 if rest_to_rest else 0,
        0 if budget is None else _arrays.int32(budget, "budget"),
        0.0 if period is None else _arrays.real_number(period, "period"),
        address, 0 if knots is None else knots.shape[0], 0)
    return options, knots


def retime(waypoints, velocity, acceleration, jerk, *, rest_to_rest=False, period=None,
           initial=None, budget=None, simplify=None) -> Timing:
    """A timing of ``waypoints`` (shape (waypoints, joints), at least 2) that the trajectory
    library chooses itself, keeping every limit (each a scalar or one per joint).

    The motion is the one every Timing stands for (the clamped cubic spline of each joint
    through the waypoints); only the knot times are chosen. It is a heuristic's result, not a
    proven optimum: ``lower_bound`` gives a duration no timing can beat.

    ``rest_to_rest`` places two extra waypoints inside the first and the last segment so that
    the motion also starts and ends at zero acceleration (the Timing's waypoints then number two
    more, the given ones kept exactly). ``period`` rounds the duration up to whole periods.
    ``initial`` (one strictly increasing time per waypoint, e.g. a plan's ``time_knots``) makes
    the result never slower than that timing stretched uniformly to the limits (with rest to
    rest: than that timing, its first and last segments split for the extra waypoints, so
    stretched), and starts it at the first of them (else at 0). ``budget`` is the spline evaluations the search may spend
    (None: the library's default).

    Raises ValueError for arguments that are no real arrays of matching shapes, and a
    PlanningError subclass when the library refuses the path or the options.
    """
    if simplify is not None:
        raise ValueError("simplify needs a trajectory library with the simplified retime")
    path, count, dof = _arrays.path_bytes(waypoints)
    limits = _limits(velocity, acceleration, jerk, dof)
    options, knots = retime_options(count, rest_to_rest, period, initial, budget)
    library = _library.trajectory()
    handle = ctypes.c_void_p()
    status = library.veltrane_trajectory_retime(path, count, dof, *limits, ctypes.byref(options),
                                                ctypes.byref(handle))
    del knots  # read by the call, no longer needed
    _check_trajectory(status)
    # Without rest to rest the retimed motion passes exactly the given waypoints.
    given = None if rest_to_rest else (path, count)
    return timing_of(library, handle, limits, dof, given)


def timing_of(library, handle: ctypes.c_void_p, limits, dof: int, given=None,
              source_rows=None, max_deviation=None) -> Timing:
    """The Timing of a trajectory the library made, which it adopts (or releases on failure).
    ``given`` (path bytes, count) are the waypoints when the trajectory passes exactly those."""
    try:
        count = library.veltrane_trajectory_waypoint_count(handle)
        knots = np.empty(count, dtype=np.float64)
        _check_trajectory(library.veltrane_trajectory_time_knots(
            handle, _arrays.address(knots, count)))
        if given is not None and given[1] == count:
            waypoints = _arrays.from_bytes(given[0], count, dof)
        else:
            waypoints = np.empty((count, dof), dtype=np.float64)
            _check_trajectory(library.veltrane_trajectory_waypoints(
                handle, _arrays.address(waypoints, count * dof)))
            waypoints = _arrays.read_only(waypoints)
    except BaseException:
        library.veltrane_trajectory_free(handle)
        raise
    segments = count - 1
    return Timing(waypoints, tuple(_arrays.from_bytes(limit) for limit in limits),
                  _arrays.read_only(knots), _arrays.read_only(np.diff(knots)),
                  _arrays.read_only(np.full(segments, np.nan)), 0, np.nan, 1.0, handle,
                  source_rows, max_deviation)


def lower_bound(waypoints, velocity, acceleration, jerk) -> float:
    """A duration below which no motion can pass ``waypoints`` in order, start and end at rest
    and keep the limits (consecutive equal waypoints allowed): the certificate of how far a
    retimed timing can be from the shortest one."""
    path, count, dof = _arrays.path_bytes(waypoints)
    limits = _limits(velocity, acceleration, jerk, dof)
    library = _library.trajectory()
    bound = ctypes.c_double()
    _check_trajectory(library.veltrane_trajectory_lower_bound(path, count, dof, *limits,
                                                              ctypes.byref(bound)))
    return float(bound.value)
