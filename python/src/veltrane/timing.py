"""plan() and the Timing it returns."""

from __future__ import annotations

import ctypes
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


class LimitCheck(NamedTuple):
    """The worst peak against its limit (see ``Timing.check_limits``)."""

    worst_ratio: float
    worst_joint: int
    worst_segment: int
    worst_quantity: str
    within_limits: bool


def _check_trajectory(status: int) -> None:
    if status != 0:
        library = _library.trajectory()
        message = _library.message_at(library.veltrane_trajectory_last_error_message())
        raise error_for(status, message)


def plan(waypoints, velocity, acceleration, jerk, *, convergence_threshold=1e-3,
         max_iterations=100, enforce_final_scale=False, final_scale_tolerance=0.0) -> Timing:
    """Times a path through ``waypoints`` (shape (waypoints, joints)) with the ICSP iteration.

    ``velocity``, ``acceleration`` and ``jerk`` are each a scalar for every joint or one limit
    per joint. Raises ValueError for arguments that are no real arrays of matching shapes, and a
    PlanningError subclass when the planner fails.
    """
    matrix = _arrays.waypoint_matrix(waypoints)
    dof = matrix.shape[1]
    limits = tuple(_arrays.joint_limits(value, dof, name)
                   for value, name in zip((velocity, acceleration, jerk), QUANTITIES))
    options = _library.IcspOptions(
        _arrays.real_number(convergence_threshold, "convergence_threshold"),
        _arrays.int32(max_iterations, "max_iterations"),
        1 if enforce_final_scale else 0,
        _arrays.real_number(final_scale_tolerance, "final_scale_tolerance"))

    library = _library.planning()
    result = ctypes.POINTER(_library.IcspResult)()
    status = library.veltrane_icsp_plan(
        _arrays.pointer(matrix), matrix.shape[0], dof, *(_arrays.pointer(a) for a in limits),
        ctypes.byref(options), ctypes.byref(result))
    if status != 0:
        # Read on this thread, before any other planning call replaces it.
        message = _library.message_at(library.veltrane_last_error_message())
        raise error_for(status, message)
    try:
        record = result.contents
        knots = _arrays.copied(record.time_knots, record.time_knot_count)
        durations = _arrays.copied(record.segment_durations, record.segment_duration_count)
        scales = _arrays.copied(record.segment_scales, record.segment_scale_count)
        iterations = int(record.iterations)
        metric = float(record.convergence_metric)
    finally:
        library.veltrane_icsp_result_free(result)
    return Timing(matrix, limits, knots, durations, scales, iterations, metric)


class Timing:
    """A planned timing of a path, and the motion it stands for.

    ``time_knots`` (one per waypoint), ``segment_durations`` and ``segment_scales`` (one per
    segment) are read-only float64 arrays exactly as the planner returned them; ``iterations``
    and ``convergence_metric`` describe the kept iteration. The motion is the clamped cubic
    spline of every joint through its waypoints at the knot times, which the trajectory library
    fits on first use of ``sample``, the peak and limit methods, ``stretched`` or ``feasible``.
    """

    def __init__(self, waypoints, limits, knots, durations, scales, iterations, metric,
                 stretch_factor=1.0, handle=None) -> None:
        self.waypoints = waypoints
        self.velocity_limits, self.acceleration_limits, self.jerk_limits = limits
        self.time_knots = knots
        self.segment_durations = durations
        self.segment_scales = scales
        self.iterations = iterations
        self.convergence_metric = metric
        self.stretch_factor = stretch_factor
        self._handle = None
        if handle is not None:
            self._adopt(handle)

    # Sizes and summary -------------------------------------------------------------------

    @property
    def dof(self) -> int:
        return int(self.waypoints.shape[1])

    @property
    def waypoint_count(self) -> int:
        return int(self.waypoints.shape[0])

    @property
    def total_duration(self) -> float:
        return float(self.time_knots[-1] - self.time_knots[0])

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
            _check_trajectory(library.veltrane_trajectory_create(
                _arrays.pointer(self.waypoints), self.waypoint_count, self.dof,
                _arrays.pointer(self.time_knots), self.time_knots.shape[0],
                ctypes.byref(handle)))
            self._adopt(handle)
        return self._handle

    def _limit_pointers(self):
        return tuple(_arrays.pointer(limits) for limits in
                     (self.velocity_limits, self.acceleration_limits, self.jerk_limits))

    def sample(self, times=None, *, rate=None, period=None) -> Samples:
        """Position, velocity, acceleration and jerk of every joint.

        At ``times`` (a scalar gives arrays of shape (joints,), a sequence arrays of shape
        (samples, joints)), or on the control grid of a ``period`` (or of a ``rate`` in samples
        per time unit, period 1/rate): the first knot, then every period, then the last knot.
        Outside the knots the joints rest at the first and last waypoint.
        """
        if sum(value is not None for value in (times, rate, period)) != 1:
            raise ValueError("give one of times, rate or period")
        library = _library.trajectory()
        handle = self._trajectory()
        if times is None:
            if rate is not None:
                period = 1.0 / _arrays.positive_number(rate, "rate")
            period = _arrays.real_number(period, "period")
            count = ctypes.c_int32()
            _check_trajectory(library.veltrane_trajectory_grid_size(
                handle, period, ctypes.byref(count)))
            grid = _arrays.output(count.value)
            outputs = [_arrays.output(count.value, self.dof) for _ in range(4)]
            _check_trajectory(library.veltrane_trajectory_sample_grid(
                handle, period, count.value, _arrays.pointer(grid),
                *(_arrays.pointer(a) for a in outputs)))
            return Samples(_arrays.frozen(grid), *(_arrays.frozen(a) for a in outputs))
        at = _arrays.time_values(times)
        flat = at.reshape(-1)
        outputs = [_arrays.output(flat.shape[0], self.dof) for _ in range(4)]
        _check_trajectory(library.veltrane_trajectory_sample_many(
            handle, _arrays.pointer(flat), flat.shape[0], *(_arrays.pointer(a) for a in outputs)))
        shape = at.shape + (self.dof,)
        return Samples(at, *(_arrays.frozen(a.reshape(shape)) for a in outputs))

    def segment_peaks(self) -> SegmentPeaks:
        """The exact largest |velocity|, |acceleration| and |jerk| of every segment and joint."""
        library = _library.trajectory()
        peaks = [_arrays.output(self.waypoint_count - 1, self.dof) for _ in range(3)]
        _check_trajectory(library.veltrane_trajectory_segment_peaks(
            self._trajectory(), *(_arrays.pointer(a) for a in peaks)))
        return SegmentPeaks(*(_arrays.frozen(a) for a in peaks))

    def _measure(self):
        library = _library.trajectory()
        ratios = _arrays.output(self.dof, 3)
        check = _library.LimitCheck()
        _check_trajectory(library.veltrane_trajectory_check_limits(
            self._trajectory(), *self._limit_pointers(), _arrays.pointer(ratios),
            ctypes.byref(check)))
        return ratios, check

    def peak_ratios(self) -> np.ndarray:
        """Every joint's largest peak over its limit: shape (joints, 3), columns velocity,
        acceleration and jerk."""
        return _arrays.frozen(self._measure()[0])

    def check_limits(self) -> LimitCheck:
        """The peak that needs the largest uniform stretch, and whether every limit holds."""
        check = self._measure()[1]
        return LimitCheck(float(check.worst_ratio), int(check.worst_joint),
                          int(check.worst_segment), QUANTITIES[check.worst_quantity],
                          bool(check.within_limits))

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
        stretched = Timing(self.waypoints,
                           (self.velocity_limits, self.acceleration_limits, self.jerk_limits),
                           None, None, self.segment_scales, self.iterations,
                           self.convergence_metric, self.stretch_factor * factor, handle)
        knots = _arrays.output(self.waypoint_count)
        _check_trajectory(library.veltrane_trajectory_time_knots(handle, _arrays.pointer(knots)))
        stretched.time_knots = _arrays.frozen(knots)
        # The library scales each knot difference, so these are the durations it summed.
        stretched.segment_durations = _arrays.frozen(np.diff(self.time_knots) * factor)
        return stretched

    def feasible_factor(self, period=None) -> float:
        """The smallest uniform stretch after which every limit holds (below 1 when there is
        room to spare); with a ``period``, raised to make the duration whole periods."""
        library = _library.trajectory()
        factor = ctypes.c_double()
        period_value = 0.0 if period is None else _arrays.real_number(period, "period")
        _check_trajectory(library.veltrane_trajectory_feasible_stretch(
            self._trajectory(), *self._limit_pointers(), period_value, ctypes.byref(factor)))
        return float(factor.value)

    def feasible(self, period=None) -> Timing:
        """This timing stretched by ``feasible_factor(period)``."""
        return self.stretched(self.feasible_factor(period))

    def plot(self, path=None, *, samples=500, figure=None):
        """Velocity, acceleration and jerk of every joint against its limit band.

        Needs matplotlib (the ``plot`` extra). Returns the figure; with ``path`` it is also
        saved there.
        """
        from ._plot import plot_timing

        return plot_timing(self, path, samples, figure)
