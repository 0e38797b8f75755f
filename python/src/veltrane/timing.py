"""plan() and the Timing it returns."""

from __future__ import annotations

import ctypes
import math
import operator
import struct
import warnings
import weakref
from typing import NamedTuple

import numpy as np

from . import _arrays, _library
from .errors import error_for

QUANTITIES = ("velocity", "acceleration", "jerk")


class Samples(NamedTuple):
    """The motion at some times: ``times`` and, per quantity, an array (samples, joints)."""

    times: np.ndarray
    position: np.ndarray
    velocity: np.ndarray
    acceleration: np.ndarray
    jerk: np.ndarray


class SegmentPeaks(NamedTuple):
    """Exact peak magnitudes per segment and joint, each an array (segments, joints)."""

    velocity: np.ndarray
    acceleration: np.ndarray
    jerk: np.ndarray


class PositionBreach(NamedTuple):
    """A joint whose motion leaves its position limits: in ``segment``, where it goes farthest,
    by ``overshoot`` past its ``limit`` ("min" or "max")."""

    joint: int
    segment: int
    limit: str
    overshoot: float


class LimitCheck(NamedTuple):
    """The worst peak against its limit (see ``Timing.check_limits``), and with position limits
    where the motion leaves them."""

    worst_ratio: float
    worst_joint: int
    worst_segment: int
    worst_quantity: str
    within_limits: bool
    position_breaches: tuple = ()


def _end_velocities_of(handle: ctypes.c_void_p, dof: int):
    """The velocities a trajectory starts and ends with, two read-only arrays, or None for a
    motion at rest at both ends."""
    library = _library.trajectory()
    start = np.empty(dof, dtype=np.float64)
    end = np.empty(dof, dtype=np.float64)
    _check_trajectory(library.veltrane_trajectory_end_velocities(
        handle, _arrays.address(start, dof), _arrays.address(end, dof)))
    if not (start.any() or end.any()):
        return None
    return _arrays.read_only(start), _arrays.read_only(end)


def _check_trajectory(status: int, path: bytes | None = None, dof: int = 0) -> None:
    """Raises the library's failure; given the path passed (bytes) it names a bad position."""
    if status != 0:
        library = _library.trajectory()
        message = _library.message_at(library.veltrane_trajectory_last_error_message())
        raise error_for(status, message, path, dof)


# The defaults of every host (the command line tool and C# use the same).
CONVERGENCE_THRESHOLD = 1e-3
MAX_ITERATIONS = 1000
FINAL_SCALE_TOLERANCE = 1e-3


_options_cache: dict[tuple, _library.IcspOptions] = {}
# The record of plan()'s own defaults, which most calls pass untouched.
_DEFAULT_OPTIONS = _library.IcspOptions(CONVERGENCE_THRESHOLD, MAX_ITERATIONS, 0,
                                        FINAL_SCALE_TOLERANCE)


def _options(threshold, max_iterations, enforce, tolerance) -> _library.IcspOptions:
    """The options record, built once per distinct set of options."""
    if (threshold is CONVERGENCE_THRESHOLD and max_iterations is MAX_ITERATIONS
            and enforce is False and tolerance is FINAL_SCALE_TOLERANCE):
        return _DEFAULT_OPTIONS
    key = (threshold, max_iterations, enforce, tolerance)
    try:
        return _options_cache[key]
    except (KeyError, TypeError):
        pass
    options = _library.IcspOptions(
        _arrays.real_number(threshold, "convergence_threshold"),
        _arrays.int32(max_iterations, "max_iterations"),
        1 if enforce else 0,
        _arrays.real_number(tolerance, "final_scale_tolerance"))
    if len(_options_cache) < 64 and all(type(v) in (float, int, bool) for v in key):
        _options_cache[key] = options
    return options


def plan(waypoints, velocity, acceleration, jerk, *,
         convergence_threshold=CONVERGENCE_THRESHOLD, max_iterations=MAX_ITERATIONS,
         enforce_final_scale=False, final_scale_tolerance=FINAL_SCALE_TOLERANCE) -> Timing:
    """Times a path through ``waypoints`` (shape (waypoints, joints)) with the ICSP iteration.

    ``velocity``, ``acceleration`` and ``jerk`` are each a scalar for every joint or one limit
    per joint. Raises ValueError for arguments that are no real arrays of matching shapes, and a
    PlanningError subclass when the planner fails.
    """
    path, count, dof = _arrays.path_bytes(waypoints)
    limits = _arrays.limit_set_bytes(velocity, acceleration, jerk, dof)
    options = _options(convergence_threshold, max_iterations, enforce_final_scale,
                       final_scale_tolerance)
    library = _library.planning()
    result = ctypes.c_void_p()
    # Bytes objects of exactly count * dof and dof doubles, made just above: ctypes passes their
    # buffers, which nothing can change during the call.
    status = library.veltrane_icsp_plan(path, count, dof, *limits, ctypes.byref(options),
                                        ctypes.byref(result))
    if status != 0:
        # Read on this thread, before any other planning call replaces it.
        message = _library.message_at(library.veltrane_last_error_message())
        raise error_for(status, message, path, dof)
    return _timing_from_record(library, result, path, limits, count, dof)


# IcspResult with the platform's alignment (56 bytes, as the header lays it out), read in one
# unpacking.
_RECORD = struct.Struct("@PiPiPiid")
assert _RECORD.size == ctypes.sizeof(_library.IcspResult)


def _timing_from_record(library, result: ctypes.c_void_p, path: bytes, limits, count: int,
                        dof: int) -> Timing:
    """The Timing of a result record, which is released here whatever happens."""
    try:
        (knots_at, knots, durations_at, segments, scales_at, scales, iterations,
         metric) = _RECORD.unpack(_library.bytes_at(result.value, _RECORD.size))
        if (knots, segments, scales) != (count, count - 1, count - 1):
            raise _library.LibraryVersionError(
                "veltrane_native_planning", None, _library.PLANNING_INTERFACE, "?",
                reason=f"a record of {knots} knots for {count} waypoints")
        # Each array comes over with one copy, into immutable bytes.
        outputs = (_library.bytes_at(knots_at, 8 * knots),
                   _library.bytes_at(durations_at, 8 * segments),
                   _library.bytes_at(scales_at, 8 * scales))
    finally:
        library.veltrane_icsp_result_free(result)
    return Timing._planned(path, limits, count, dof, outputs, iterations, metric)


def _frozen_limits(waypoints: np.ndarray, velocity, acceleration, jerk):
    dof = waypoints.shape[1]
    return tuple(_arrays.joint_limits(value, dof, name)
                 for value, name in zip((velocity, acceleration, jerk), QUANTITIES))


class Timing:
    """A planned timing of a path, and the motion it stands for. Immutable.

    ``time_knots`` (one per waypoint), ``segment_durations`` and ``segment_scales`` (one per
    segment) are read-only float64 arrays exactly as the planner returned them; ``iterations``
    and ``convergence_metric`` describe the kept iteration. The motion is the clamped cubic
    spline of every joint through its waypoints at the knot times, which the trajectory library
    fits on first use of ``sample``, the peak and limit methods, ``stretched`` or ``feasible``.

    A timing made by ``retime`` (or ``Timing.retimed``) has no planner behind it: its
    ``segment_scales`` and ``convergence_metric`` are NaN and ``iterations`` is 0, its
    ``waypoints`` are the ones the retimed motion passes (with rest to rest the two extra ones at
    positions 1 and -2), and a simplified one tells which given row each waypoint stands for
    (``source_rows``, -1 for an extra one) and how far the given rows lie from its motion
    (``max_deviation``).

    A Timing pickles and deep-copies (without its fitted trajectory, which is fitted again on
    first use, to the same bits; a motion from or to a moving state keeps its end velocities for
    that).
    """

    __slots__ = ("_waypoints", "_limits", "_knots", "_durations", "_scales", "_iterations",
                 "_metric", "_stretch_factor", "_handle", "_inputs", "_outputs", "_source_rows",
                 "_max_deviation", "_ends", "__weakref__")

    def __init__(self, waypoints, limits, knots, durations, scales, iterations, metric,
                 stretch_factor=1.0, handle=None, source_rows=None,
                 max_deviation=None, end_velocities=None) -> None:
        # Internal: the arrays are read-only float64 arrays of matching sizes (plan, stretched,
        # from_knots and unpickling make them so); the C calls check them again.
        self._waypoints = waypoints
        self._limits = tuple(limits)
        self._knots = knots
        self._durations = durations
        self._scales = scales
        self._iterations = int(iterations)
        self._metric = float(metric)
        self._stretch_factor = float(stretch_factor)
        self._source_rows = source_rows
        self._max_deviation = None if max_deviation is None else float(max_deviation)
        self._handle = None
        self._inputs = self._outputs = None
        # The velocities at the first and the last knot of a motion from or to a moving state
        # (start, end), or None at rest: what a refit of the motion needs besides the knots.
        self._ends = end_velocities
        if handle is not None:
            self._adopt(handle)
            if end_velocities is None:
                self._ends = _end_velocities_of(handle, self.dof)

    @classmethod
    def _planned(cls, path: bytes, limits, count: int, dof: int, outputs, iterations: int,
                 metric: float) -> Timing:
        """A plan's Timing over immutable bytes: the path and the limits as the planner read
        them, the knots, durations and scales as it wrote them. The arrays over them are made on
        first use."""
        timing = object.__new__(cls)
        timing._inputs = (path, limits, count, dof)
        timing._outputs = outputs
        timing._waypoints = timing._limits = timing._knots = None
        timing._durations = timing._scales = timing._handle = None
        timing._iterations = iterations
        timing._metric = metric
        timing._stretch_factor = 1.0
        timing._source_rows = timing._max_deviation = timing._ends = None
        return timing

    def _unpack_inputs(self) -> None:
        path, limits, count, dof = self._inputs
        self._limits = tuple(_arrays.from_bytes(limit) for limit in limits)
        self._waypoints = _arrays.from_bytes(path, count, dof)

    def _unpack_outputs(self) -> None:
        self._durations = _arrays.from_bytes(self._outputs[1])
        self._scales = _arrays.from_bytes(self._outputs[2])
        self._knots = _arrays.from_bytes(self._outputs[0])

    @classmethod
    def from_knots(cls, waypoints, time_knots, velocity, acceleration, jerk) -> Timing:
        """A timing from another source: ``time_knots`` (one strictly increasing time per
        waypoint) for ``waypoints`` (shape (waypoints, joints)), measured against the limits (a
        scalar or one per joint each).

        It samples, checks and stretches like a planned one; ``segment_scales`` and
        ``convergence_metric`` are NaN and ``iterations`` 0, since no planner ran. Raises
        ValueError for shapes that do not match and InvalidInput for knots the trajectory
        library refuses (fewer than 2, not finite or not increasing).
        """
        matrix = _arrays.waypoint_matrix(waypoints)
        knots = _arrays.time_values(time_knots, "time_knots")
        if knots.ndim != 1 or knots.shape[0] != matrix.shape[0]:
            raise ValueError(f"time_knots must hold one time per waypoint ({matrix.shape[0]}), "
                             f"got shape {knots.shape}")
        knots = _arrays.frozen(knots)
        limits = _frozen_limits(matrix, velocity, acceleration, jerk)
        segments = max(matrix.shape[0] - 1, 0)
        timing = cls(matrix, limits, knots, _arrays.read_only(np.diff(knots)),
                     _arrays.read_only(np.full(segments, np.nan)), 0, np.nan)
        timing._trajectory()  # the knots are checked now, not at the first sample
        return timing

    # Pickling: the data, never the trajectory handle ----------------------------------------

    def __reduce__(self):
        return _restore, (self.waypoints, self._limit_arrays(), self.time_knots,
                          self.segment_durations, self.segment_scales, self._iterations,
                          self._metric, self._stretch_factor, self._source_rows,
                          self._max_deviation, self._ends)

    def __copy__(self) -> Timing:
        return self  # immutable

    def __deepcopy__(self, memo) -> Timing:
        return _restore(*self.__reduce__()[1])

    # What it is --------------------------------------------------------------------------

    @property
    def waypoints(self) -> np.ndarray:
        """The path, shape (waypoints, joints), read-only."""
        if self._waypoints is None:
            self._unpack_inputs()
        return self._waypoints

    def _limit_arrays(self) -> tuple:
        if self._limits is None:
            self._unpack_inputs()
        return self._limits

    @property
    def velocity_limits(self) -> np.ndarray:
        return self._limit_arrays()[0]

    @property
    def acceleration_limits(self) -> np.ndarray:
        return self._limit_arrays()[1]

    @property
    def jerk_limits(self) -> np.ndarray:
        return self._limit_arrays()[2]

    @property
    def time_knots(self) -> np.ndarray:
        if self._knots is None:
            self._unpack_outputs()
        return self._knots

    @property
    def segment_durations(self) -> np.ndarray:
        if self._durations is None:
            self._unpack_outputs()
        return self._durations

    @property
    def segment_scales(self) -> np.ndarray:
        if self._scales is None:
            self._unpack_outputs()
        return self._scales

    @property
    def iterations(self) -> int:
        """The kept iteration's 1-based number."""
        return self._iterations

    @property
    def convergence_metric(self) -> float:
        return self._metric

    @property
    def stretch_factor(self) -> float:
        """The product of the stretches applied since the plan (1 for a plan)."""
        return self._stretch_factor

    @property
    def source_rows(self) -> np.ndarray | None:
        """For a simplified retime, per waypoint the 0-based given row it stands for (the kept
        rows, ascending, first and last included; -1 for an extra waypoint of rest to rest or of a
        given end acceleration; read-only int64); None for any other timing."""
        return self._source_rows

    @property
    def max_deviation(self) -> float | None:
        """For a simplified retime, the largest distance of a joint of a given waypoint from the
        motion at the time found for that waypoint (at most the tolerance); None otherwise."""
        return self._max_deviation

    @property
    def dof(self) -> int:
        return int(self.waypoints.shape[1])

    @property
    def waypoint_count(self) -> int:
        return int(self.waypoints.shape[0])

    @property
    def total_duration(self) -> float:
        knots = self.time_knots
        return float(knots[-1] - knots[0])

    @property
    def duration(self) -> float:
        """Deprecated, goes in the next release: ``total_duration``, the name every host and the
        command line's JSON use."""
        warnings.warn("Timing.duration is deprecated and goes in the next release: use "
                      "Timing.total_duration", DeprecationWarning, stacklevel=2)
        return self.total_duration

    def __repr__(self) -> str:
        return (f"Timing({self.waypoint_count} waypoints, {self.dof} joints, "
                f"total_duration={self.total_duration!r}, iterations={self.iterations}, "
                f"convergence_metric={self.convergence_metric!r})")

    # The trajectory ----------------------------------------------------------------------

    def _adopt(self, handle: ctypes.c_void_p) -> None:
        self._handle = handle
        weakref.finalize(self, _library.trajectory().veltrane_trajectory_free, handle)

    def _trajectory(self) -> ctypes.c_void_p:
        if self._handle is None:
            library = _library.trajectory()
            handle = ctypes.c_void_p()
            count, dof = self.waypoint_count, self.dof
            if self._ends is None:
                _check_trajectory(library.veltrane_trajectory_create(
                    _arrays.address(self.waypoints, count * dof), count, dof,
                    _arrays.address(self.time_knots, count), count, ctypes.byref(handle)))
            else:
                _check_trajectory(library.veltrane_trajectory_create_moving(
                    _arrays.address(self.waypoints, count * dof), count, dof,
                    _arrays.address(self.time_knots, count), count,
                    _arrays.address(self._ends[0], dof), _arrays.address(self._ends[1], dof),
                    ctypes.byref(handle)))
            self._adopt(handle)
        return self._handle

    def _limit_addresses(self):
        dof = self.dof
        return tuple(_arrays.address(limits, dof) for limits in self._limit_arrays())

    def sample(self, times=None, *, rate=None, period=None) -> Samples:
        """Position, velocity, acceleration and jerk of every joint.

        At ``times`` (an array of any shape: each quantity then has that shape plus one axis of
        joints; a scalar gives arrays of shape (joints,)), or on the control grid of a
        ``period`` (or of a ``rate`` in samples per time unit, period 1/rate): the first knot,
        then every period, then the last knot. Outside the knots the joints rest at the first
        and last waypoint. The arrays are read-only.
        """
        if (times is None) + (rate is None) + (period is None) != 2:
            raise ValueError("give one of times, rate or period")
        library = _library.trajectory()
        handle = self._trajectory()
        dof = self.dof
        if times is None:
            if rate is not None:
                period = 1.0 / _arrays.positive_number(rate, "rate")
            period = _arrays.real_number(period, "period")
            count = ctypes.c_int32()
            _check_trajectory(library.veltrane_trajectory_grid_size(
                handle, period, ctypes.byref(count)))
            n = count.value
            block = np.empty(n * (1 + 4 * dof), dtype=np.float64)
            base, stride = block.ctypes.data, 8 * n * dof
            _check_trajectory(library.veltrane_trajectory_sample_grid(
                handle, period, n, base, base + 8 * n, base + 8 * n + stride,
                base + 8 * n + 2 * stride, base + 8 * n + 3 * stride))
            block.flags.writeable = False
            quantities = block[n:].reshape(4, n, dof)
            return Samples(block[:n], quantities[0], quantities[1], quantities[2],
                           quantities[3])
        at = _arrays.time_values(times)
        flat = at.reshape(-1) if at.flags.c_contiguous else np.ascontiguousarray(at).reshape(-1)
        n = flat.shape[0]
        block = np.empty((4, n, dof), dtype=np.float64)
        base, stride = block.ctypes.data, 8 * n * dof
        _check_trajectory(library.veltrane_trajectory_sample_many(
            handle, _arrays.address(flat, n), n, base, base + stride, base + 2 * stride,
            base + 3 * stride))
        block.flags.writeable = False
        shape = (4,) + at.shape + (dof,)
        quantities = block.reshape(shape)
        return Samples(at, quantities[0], quantities[1], quantities[2], quantities[3])

    def __call__(self, t, nu: int = 0) -> np.ndarray:
        """The ``nu``-th time derivative of the position at ``t`` (any shape): an array of
        ``t``'s shape plus one axis of joints. nu 0 to 3 are position, velocity, acceleration
        and jerk; higher derivatives of the cubics are 0. Outside the knots the joints rest."""
        nu = operator.index(nu)
        if nu < 0:
            raise ValueError(f"nu must not be negative, got {nu}")
        at = _arrays.time_values(t, "t")
        if nu > 3:
            return _arrays.read_only(np.zeros(at.shape + (self.dof,)))
        library = _library.trajectory()
        handle = self._trajectory()
        flat = at.reshape(-1) if at.flags.c_contiguous else np.ascontiguousarray(at).reshape(-1)
        n = flat.shape[0]
        values = np.empty(at.shape + (self.dof,), dtype=np.float64)
        outputs = [None, None, None, None]
        outputs[nu] = values.ctypes.data
        _check_trajectory(library.veltrane_trajectory_sample_many(
            handle, _arrays.address(flat, n), n, *outputs))
        return _arrays.read_only(values)

    def to_ppoly(self):
        """The motion as a ``scipy.interpolate.PPoly`` over the knots (needs SciPy).

        Its coefficients, shape (4, segments, joints), are the splines' own as the library
        holds and samples them, bit for bit (``c[0]`` cubic to ``c[3]`` constant, in the time
        since each segment's knot). Outside the knots the PPoly gives NaN
        (``extrapolate=False``), where this timing rests.
        """
        try:
            from scipy.interpolate import PPoly
        except ImportError as error:  # pragma: no cover - depends on the installation
            raise ImportError("Timing.to_ppoly needs SciPy (the python3-scipy package)") \
                from error
        segments, dof = self.waypoint_count - 1, self.dof
        # The library writes segment by segment, joint by joint, a b c d.
        rows = np.empty((segments, dof, 4), dtype=np.float64)
        _check_trajectory(_library.trajectory().veltrane_trajectory_coefficients(
            self._trajectory(), rows.ctypes.data, rows.size))
        return PPoly(np.ascontiguousarray(rows.transpose(2, 0, 1)), np.array(self.time_knots),
                     extrapolate=False)

    def segment_peaks(self) -> SegmentPeaks:
        """The exact largest |velocity|, |acceleration| and |jerk| of every segment and joint."""
        library = _library.trajectory()
        segments, dof = self.waypoint_count - 1, self.dof
        block = np.empty((3, segments, dof), dtype=np.float64)
        base, stride = block.ctypes.data, 8 * segments * dof
        _check_trajectory(library.veltrane_trajectory_segment_peaks(
            self._trajectory(), base, base + stride, base + 2 * stride))
        block.flags.writeable = False
        return SegmentPeaks(block[0], block[1], block[2])

    def _measure(self):
        library = _library.trajectory()
        ratios = np.empty((self.dof, 3), dtype=np.float64)
        check = _library.LimitCheck()
        _check_trajectory(library.veltrane_trajectory_check_limits(
            self._trajectory(), *self._limit_addresses(), ratios.ctypes.data,
            ctypes.byref(check)))
        return ratios, check

    def peak_ratios(self) -> np.ndarray:
        """Every joint's largest peak over its limit: shape (joints, 3), columns velocity,
        acceleration and jerk."""
        return _arrays.read_only(self._measure()[0])

    def _position_range(self):
        library = _library.trajectory()
        dof = self.dof
        ranges = np.empty((dof, 2), dtype=np.float64, order="F")
        segments = np.empty((dof, 2), dtype=np.int32, order="F")
        _check_trajectory(library.veltrane_trajectory_position_range(
            self._trajectory(), ranges.ctypes.data, ranges.ctypes.data + 8 * dof,
            segments.ctypes.data, segments.ctypes.data + 4 * dof))
        return ranges, segments

    def _velocity_turns(self) -> np.ndarray:
        """Where each joint's velocity turns inside each segment, shape (segments, joints): the
        time of the extremum the exact velocity peak looks at, NaN where it is monotone."""
        turns = np.empty((self.waypoint_count - 1, self.dof), dtype=np.float64)
        _check_trajectory(_library.trajectory().veltrane_trajectory_velocity_turns(
            self._trajectory(), turns.ctypes.data))
        return turns

    def position_range(self) -> np.ndarray:
        """Every joint's lowest and highest position over the motion, shape (joints, 2): the
        cubics' own extrema, which between waypoints can lie beyond them."""
        return _arrays.read_only(np.ascontiguousarray(self._position_range()[0]))

    def check_limits(self, *, position_limits=None) -> LimitCheck:
        """The peak that needs the largest uniform stretch, and whether every limit holds.

        ``position_limits=(lowest, highest)`` (each a scalar or one per joint) checks the
        positions too: every joint that leaves them is a ``PositionBreach`` in
        ``position_breaches``, and ``within_limits`` is then False."""
        check = self._measure()[1]
        breaches = ()
        if position_limits is not None:
            breaches = self._position_breaches(position_limits)
        return LimitCheck(float(check.worst_ratio), int(check.worst_joint),
                          int(check.worst_segment), QUANTITIES[check.worst_quantity],
                          bool(check.within_limits) and not breaches, breaches)

    def _position_breaches(self, position_limits) -> tuple:
        dof = self.dof
        lowest, highest = _arrays.position_limits(position_limits, dof)
        ranges, segments = self._position_range()
        breaches = []
        for j in range(dof):
            if ranges[j, 0] < lowest[j]:
                breaches.append(PositionBreach(j, int(segments[j, 0]), "min",
                                               float(lowest[j] - ranges[j, 0])))
            if ranges[j, 1] > highest[j]:
                breaches.append(PositionBreach(j, int(segments[j, 1]), "max",
                                               float(ranges[j, 1] - highest[j])))
        return tuple(breaches)

    @property
    def within_limits(self) -> bool:
        """True when no peak of the motion exceeds its limit."""
        return bool(self._measure()[1].within_limits)

    def stretched(self, factor) -> Timing:
        """The same path with every segment duration multiplied by ``factor``.

        ``iterations``, ``convergence_metric`` and ``segment_scales`` stay those of the plan:
        the stretch does not rerun the planner. ``stretch_factor`` is the product of the
        factors applied since the plan.
        """
        factor = _arrays.real_number(factor, "factor")
        library = _library.trajectory()
        handle = ctypes.c_void_p()
        _check_trajectory(library.veltrane_trajectory_stretch(
            self._trajectory(), factor, ctypes.byref(handle)))
        knots = np.empty(self.waypoint_count, dtype=np.float64)
        status = library.veltrane_trajectory_time_knots(
            handle, _arrays.address(knots, self.waypoint_count))
        if status != 0:
            library.veltrane_trajectory_free(handle)
            _check_trajectory(status)
        # The library scales each knot difference, so these are the durations it summed.
        durations = np.diff(self.time_knots) * factor
        # A stretched simplified timing passes the same kept rows; the deviation was measured on
        # the motion before the stretch, so it is not carried over.
        return Timing(self.waypoints, self._limit_arrays(), _arrays.read_only(knots),
                      _arrays.read_only(durations), self.segment_scales, self._iterations,
                      self._metric, self._stretch_factor * factor, handle, self._source_rows)

    def feasible_factor(self, period=None) -> float:
        """The smallest uniform stretch after which every limit holds (below 1 when there is
        room to spare); with a ``period``, raised to make the duration whole periods."""
        library = _library.trajectory()
        factor = ctypes.c_double()
        period_value = 0.0 if period is None else _arrays.real_number(period, "period")
        _check_trajectory(library.veltrane_trajectory_feasible_stretch(
            self._trajectory(), *self._limit_addresses(), period_value, ctypes.byref(factor)))
        return float(factor.value)

    def feasible(self, period=None) -> Timing:
        """This timing stretched by ``feasible_factor(period)``."""
        return self.stretched(self.feasible_factor(period))

    def state(self, t) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """``(position, velocity, acceleration)`` of every joint at time ``t`` (a scalar), each an
        array of shape (joints,), as ``sample`` gives them."""
        samples = self.sample(_arrays.real_number(t, "t"))
        return samples.position, samples.velocity, samples.acceleration

    def splice(self, t, waypoints, *, latency=0.0, period=None, evaluation_budget=None) -> Timing:
        """A new timing whose motion starts in this motion's state at ``t + latency`` (position,
        velocity and acceleration, the time a controller needs to switch) and passes through
        ``waypoints`` (shape (waypoints, joints); the current position is not among them) to rest
        at the last, keeping this timing's limits. Its time starts at 0 at the splice point;
        its waypoints are the current position, the extra waypoint that buys the start
        acceleration, then the given ones."""
        from ._retime import retime

        at = _arrays.real_number(t, "t") + _arrays.real_number(latency, "latency")
        position, velocity, acceleration = self.state(at)
        given = _arrays.numeric(waypoints, "waypoints")
        if given.ndim != 2 or given.shape[1] != self.dof:
            raise ValueError(f"waypoints must have shape (waypoints, {self.dof}), got "
                             f"{given.shape}")
        path = np.vstack([position[np.newaxis, :], given.astype(np.float64)])
        return retime(path, *self._limit_arrays(), start_velocity=velocity,
                      start_acceleration=acceleration, period=period,
                      initial_knots=self._pace_knots(at, path),
                      evaluation_budget=evaluation_budget)

    def _pace_knots(self, at: float, path: np.ndarray):
        """Initial knots for a splice at ``at`` onto ``path`` (the current position first): each
        new segment takes the time per unit of distance (the largest over the joints of the move
        over the velocity limit) of this motion's segment at the same place after ``at``, the
        last one's beyond them. Onto this motion's own remaining waypoints these are its own
        knots, which continue its state; None where the motion has stopped."""
        knots = self.time_knots
        following = int(np.searchsorted(knots, at, side="right"))
        if following >= knots.shape[0]:
            return None
        limit = self.velocity_limits
        ahead = np.vstack([path[:1], self.waypoints[following:]])
        times = np.concatenate([[at], knots[following:]])
        ahead_distance = np.max(np.abs(np.diff(ahead, axis=0)) / limit, axis=1)
        distance = np.max(np.abs(np.diff(path, axis=0)) / limit, axis=1)
        paces = [float(d) / float(e) for d, e in zip(np.diff(times), ahead_distance) if e > 0.0]
        if not paces:
            return None
        durations = [paces[min(i, len(paces) - 1)] * float(d) for i, d in enumerate(distance)]
        return np.concatenate([[0.0], np.cumsum(durations)])

    def retimed(self, *, rest_to_rest=False, period=None, evaluation_budget=None, simplify=None,
                progress=None, budget=None) -> Timing:
        """This timing's path retimed, with this timing's knots as the initial ones: never
        slower than this timing stretched uniformly to its limits (``feasible(period)``; with
        rest to rest, see ``veltrane.retime``, also for ``progress``)."""
        from ._retime import retime

        return retime(self.waypoints, *self._limit_arrays(), rest_to_rest=rest_to_rest,
                      period=period, initial_knots=self.time_knots,
                      evaluation_budget=_arrays.renamed(evaluation_budget, budget, "budget",
                                                        "evaluation_budget"),
                      simplify=simplify, progress=progress)

    def to_joint_trajectory(self, joint_names=None, rate=None) -> dict:
        """The motion as a ROS 2 ``trajectory_msgs/JointTrajectory``, as a dict (what
        ``veltrane-plan --ros-trajectory`` writes as YAML): a zero header stamp,
        ``joint_names`` (default ``joint_1``, ``joint_2``, ...) and one point per knot, or per
        sample at ``rate`` samples per second, with ``positions``, ``velocities``,
        ``accelerations``, an empty ``effort`` and ``time_from_start`` (``sec``, ``nanosec``
        rounded to the nearest, from the first knot). A point that the rounding puts on the
        nanosecond of the one before it is left out; the final waypoint then takes the place of
        the point before it, so the times are strictly increasing."""
        dof = self.dof
        names = ([f"joint_{j + 1}" for j in range(dof)] if joint_names is None
                 else [str(name) for name in joint_names])
        if len(names) != dof:
            raise ValueError(f"joint_names must name every joint ({dof}), got {len(names)}")
        motion = self.sample(self.time_knots) if rate is None else self.sample(rate=rate)
        times = motion.times
        start = float(times[0])
        kept = []  # (nanoseconds, sample index)
        for k in range(times.shape[0]):
            nano = _nanoseconds(float(times[k]) - start)
            if kept and nano <= kept[-1][0]:
                if k + 1 < times.shape[0]:
                    continue
                if len(kept) > 1:
                    kept.pop()
                nano = max(nano, kept[-1][0] + 1)
            kept.append((nano, k))
        points = [{"positions": motion.position[k].tolist(),
                   "velocities": motion.velocity[k].tolist(),
                   "accelerations": motion.acceleration[k].tolist(),
                   "effort": [],
                   "time_from_start": {"sec": nano // 1_000_000_000,
                                       "nanosec": nano % 1_000_000_000}}
                  for nano, k in kept]
        return {"header": {"stamp": {"sec": 0, "nanosec": 0}, "frame_id": ""},
                "joint_names": names, "points": points}

    def plot(self, path=None, *, samples=800, figure=None, joint_names=None, unit=None,
             label=None, position_limits=None):
        """Position, velocity, acceleration and jerk of every joint against its limits; see
        ``veltrane.plot_timings``, which draws several timings into one figure."""
        from ._plot import plot_timings

        return plot_timings([self], path, samples=samples, figure=figure,
                            joint_names=joint_names, unit=unit,
                            labels=None if label is None else [label],
                            position_limits=position_limits)


def _nanoseconds(seconds: float) -> int:
    """A time from the start in whole nanoseconds, rounded to the nearest; a ROS Duration holds
    at most 2147483647 s."""
    if not 0.0 <= seconds < 2147483648.0:
        nano = -1
    else:
        whole = math.floor(seconds)
        nano = int(whole) * 1_000_000_000 + round((seconds - whole) * 1e9)
    if not 0 <= nano < 2147483648 * 1_000_000_000:
        raise ValueError(f"a time of {seconds} s from the start does not fit a ROS Duration "
                         "(at most 2147483647 s)")
    return nano


def _restore(waypoints, limits, knots, durations, scales, iterations, metric, stretch_factor,
             source_rows=None, max_deviation=None, end_velocities=None):
    """A Timing from its pickled data, its arrays read-only float64 copies again."""
    rows = None if source_rows is None else _arrays.read_only(
        np.array(source_rows, dtype=np.int64, copy=True))
    ends = None if end_velocities is None else tuple(_arrays.frozen(a) for a in end_velocities)
    return Timing(_arrays.frozen(waypoints), tuple(_arrays.frozen(a) for a in limits),
                  _arrays.frozen(knots), _arrays.frozen(durations), _arrays.frozen(scales),
                  iterations, metric, stretch_factor, source_rows=rows,
                  max_deviation=max_deviation, end_velocities=ends)
