"""plan_many() and the Batch it returns: many paths planned in C, on several threads at once.

The trajectory library's batch call plans a slice of paths through the planning library's own
functions (their addresses are handed over from the loaded planning library) and writes every
path's status, message, iterations, knot times and durations into flat arrays. Each worker
thread makes such calls on slices of the batch; ctypes releases the GIL during a call, so the
threads plan side by side and the Python side does no work per path.
"""

from __future__ import annotations

import ctypes
import inspect
import itertools
import operator
import os
import threading

import numpy as np

from . import _arrays, _library
from .errors import Stopped, error_for
from ._progress import Watch
from ._retime import Retimer, retime, retime_paths
from ._threads import run_on_threads
from .timing import QUANTITIES, Timing, plan

# Bytes kept for one path's message. Longer texts come back cut; the path is then planned alone
# once more for its whole text (messages are far shorter in practice).
MESSAGE_STRIDE = 512
_CHECK_LIMITS = 1  # VELTRANE_BATCH_CHECK_LIMITS


class _Planner(ctypes.Structure):
    _fields_ = [("plan", ctypes.c_void_p), ("result_free", ctypes.c_void_p),
                ("last_error_message", ctypes.c_void_p)]


class _Paths(ctypes.Structure):
    _fields_ = [
        ("waypoints", ctypes.c_void_p), ("offsets", ctypes.c_void_p),
        ("path_count", ctypes.c_int32), ("dof", ctypes.c_int32),
        ("velocity_limits", ctypes.c_void_p), ("acceleration_limits", ctypes.c_void_p),
        ("jerk_limits", ctypes.c_void_p),
        ("limits_per_path", ctypes.c_int32), ("flags", ctypes.c_int32),
    ]


class _Results(ctypes.Structure):
    _fields_ = [
        ("statuses", ctypes.c_void_p), ("iterations", ctypes.c_void_p),
        ("convergence_metrics", ctypes.c_void_p), ("total_durations", ctypes.c_void_p),
        ("time_knots", ctypes.c_void_p), ("segment_durations", ctypes.c_void_p),
        ("segment_scales", ctypes.c_void_p), ("checks", ctypes.c_void_p),
        ("messages", ctypes.c_void_p), ("message_lengths", ctypes.c_void_p),
        ("message_stride", ctypes.c_int32), ("reserved", ctypes.c_int32),
    ]


# numpy's view of VeltraneLimitCheck (24 bytes).
_CHECK_DTYPE = np.dtype([("worst_ratio", "<f8"), ("worst_joint", "<i4"),
                         ("worst_segment", "<i4"), ("worst_quantity", "<i4"),
                         ("within_limits", "<i4")])

_declare_lock = threading.Lock()
_batch_call = None


def _batch_function():
    """The trajectory library's batch call, declared on first use, and the planner record."""
    global _batch_call
    with _declare_lock:
        if _batch_call is None:
            planning = _library.planning()
            function = _library.trajectory().veltrane_trajectory_plan_batch_ex
            function.restype = ctypes.c_int32
            function.argtypes = [ctypes.POINTER(_Planner), ctypes.POINTER(_Paths),
                                 ctypes.POINTER(_library.IcspOptions), ctypes.c_void_p,
                                 ctypes.POINTER(_Results)]
            planner = _Planner(*(ctypes.cast(getattr(planning, name), ctypes.c_void_p).value
                                 for name in ("veltrane_icsp_plan", "veltrane_icsp_result_free",
                                              "veltrane_last_error_message")))
            _batch_call = (function, planner)
        return _batch_call


def _retime_defaults() -> dict:
    """retime()'s options that apply to every path alike, and their defaults."""
    return {name: parameter.default
            for name, parameter in inspect.signature(retime).parameters.items()
            if parameter.kind is inspect.Parameter.KEYWORD_ONLY
            and name not in ("initial", "initial_knots", "progress")}


def _plan_defaults() -> dict:
    """plan()'s options and their defaults, so that both calls always agree."""
    return {name: parameter.default
            for name, parameter in inspect.signature(plan).parameters.items()
            if parameter.kind is inspect.Parameter.KEYWORD_ONLY}


def usable_cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def _flat_paths(paths, offsets, owned=False):
    """(rows, joints) float64 waypoints of every path and the int64 row offsets; ``owned``
    waypoints with offsets, already C-ordered float64, are taken as they are (made read-only)
    instead of copied."""
    if offsets is not None:
        if owned and type(paths) is np.ndarray and paths.dtype == np.float64 \
                and paths.ndim == 2 and paths.flags.c_contiguous:
            flat = _arrays.read_only(paths)
        else:
            flat = _arrays.waypoint_matrix(paths)
        bounds = np.asarray(offsets)
        if bounds.dtype.kind not in "iu" or bounds.ndim != 1 or bounds.shape[0] < 1:
            raise ValueError("offsets must be a one-dimensional integer array of paths + 1 rows")
        bounds = bounds.astype(np.int64)
        if bounds[0] < 0 or bounds[-1] > flat.shape[0] or np.any(np.diff(bounds) < 0):
            raise ValueError(f"offsets must rise from 0 or more to at most the {flat.shape[0]} "
                             "rows of the waypoints")
        bounds.flags.writeable = False
        return flat, bounds
    arrays = []
    dof = None
    for index, path in enumerate(paths):
        array = _arrays.numeric(path, f"path {index}")
        if array.ndim != 2:
            raise ValueError(f"path {index} must be a real array of shape (waypoints, joints), "
                             f"got {array.dtype} values of shape {array.shape}")
        if dof is None:
            dof = array.shape[1]
        elif array.shape[1] != dof:
            raise ValueError(f"path {index} has {array.shape[1]} joints, path 0 has {dof}")
        arrays.append(array)
    if not arrays:
        # No path: the joints are those of the limits (see plan_many).
        return None, np.zeros(1, dtype=np.int64)
    bounds = np.zeros(len(arrays) + 1, dtype=np.int64)
    np.cumsum([array.shape[0] for array in arrays], out=bounds[1:])
    flat = np.concatenate(arrays, axis=0, dtype=np.float64)
    flat.flags.writeable = False
    bounds.flags.writeable = False
    return flat, bounds


def _batch_limits(value, dof: int, path_count: int, name: str) -> np.ndarray:
    """A scalar, one limit per joint (shape (joints,)) or one row per path (paths, joints)."""
    array = _arrays.numeric(value, name)
    if array.ndim == 2:
        if array.shape != (path_count, dof):
            raise ValueError(f"{name} must be a scalar, one value per joint ({dof}) or one row "
                             f"per path ({path_count}, {dof}), got shape {array.shape}")
        return _arrays.frozen(array)
    return _arrays.joint_limits(array, dof, name).reshape(1, dof)


def _joints_of_limits(*limits) -> int:
    """The joints the first limit of one value per joint (or one row per path) names; 0 when
    every limit is a scalar."""
    for value in limits:
        shape = np.shape(value)
        if shape:
            return int(shape[-1])
    return 0


def plan_many(paths, velocity, acceleration, jerk, *, offsets=None, workers=None,
              errors="record", check_limits=False, retime=False, progress=None,
              **options) -> Batch:
    """Plans many paths at once; every path's result is that of ``plan()`` on it, bit for bit.

    ``paths`` is a sequence of (waypoints, joints) arrays with the same joints, or, with
    ``offsets`` (paths + 1 rising row numbers), one (rows, joints) array holding path p in rows
    ``offsets[p]`` to ``offsets[p + 1] - 1``. Each limit is a scalar, one value per joint or one
    row per path (shape (paths, joints)). The other keywords are ``plan()``'s options. No paths
    give an empty Batch (its joints those of the limits, 0 when all are scalars).

    The paths are planned on ``workers`` threads (default: the usable cores). A path that fails
    keeps its status and message in its row of the Batch; with ``errors="raise"`` the first
    failing path's PlanningError is raised instead. ``check_limits=True`` also measures every
    planned motion against its limits (``Batch.within_limits``, ``Batch.worst_ratio``).

    ``retime=True`` retimes every path instead, as ``retime()`` does (no planner runs): the
    options are then the retime's, ``rest_to_rest``, ``period``, ``evaluation_budget`` (old name
    ``budget``, deprecated) and ``simplify``,
    and every row is that of one ``retime()`` call on the path, bit for bit.

    ``progress`` (a callable) is told after every path with a ``Progress`` (stage "batch", done
    paths of all), from the thread that did the path, one report at a time; a true answer or an
    exception stops the batch: the paths under way stop, no other path starts, and ``Stopped``
    is raised (the callable's exception as its cause). An answer after the last path stops
    nothing.
    """
    return _plan_many(paths, velocity, acceleration, jerk, offsets, workers, errors,
                      check_limits, retime, options, progress=progress)


def _plan_many(paths, velocity, acceleration, jerk, offsets, workers, errors, check_limits,
               retime, options, *, owned=False, motions=True, progress=None) -> Batch:
    """plan_many(); ``owned`` waypoints are the caller's to give away (see _flat_paths), and
    without ``motions`` a planned batch keeps its columns only: no knot times, durations or
    scale factors are written, and it has no Timing to give (for callers that need just the
    columns, as each Dask partition does)."""
    if errors not in ("record", "raise"):
        raise ValueError(f'errors must be "record" or "raise", got {errors!r}')
    defaults = _retime_defaults() if retime else _plan_defaults()
    unknown = set(options) - set(defaults)
    if unknown:
        raise TypeError(f"plan_many() got unknown options{' with retime=True' if retime else ''}"
                        f": {', '.join(sorted(unknown))}")
    settings = {**defaults, **options}
    if not retime:
        icsp_options = _library.IcspOptions(
            _arrays.real_number(settings["convergence_threshold"], "convergence_threshold"),
            _arrays.int32(settings["max_iterations"], "max_iterations"),
            1 if settings["enforce_final_scale"] else 0,
            _arrays.real_number(settings["final_scale_tolerance"], "final_scale_tolerance"))

    waypoints, bounds = _flat_paths(paths, offsets, owned)
    path_count = bounds.shape[0] - 1
    if waypoints is None:
        waypoints = _arrays.frozen(np.empty((0, _joints_of_limits(velocity, acceleration, jerk))))
    dof = waypoints.shape[1]
    if np.any(np.diff(bounds) > _arrays.INT32_MAX):
        raise ValueError(f"a path may have at most {_arrays.INT32_MAX} waypoints")
    limits = tuple(_batch_limits(value, dof, path_count, name)
                   for value, name in zip((velocity, acceleration, jerk), QUANTITIES))
    workers = usable_cores() if workers is None else _arrays.int32(workers, "workers")
    if workers < 1:
        raise ValueError(f"workers must be at least 1, got {workers}")
    watch = None if progress is None else Watch(progress)

    if retime:
        budget = _arrays.renamed(settings["evaluation_budget"], settings["budget"], "budget",
                                 "evaluation_budget")
        retimer = Retimer(0, dof, settings["rest_to_rest"], settings["period"], None, budget,
                          settings["simplify"])
        batch = Batch._retimed(waypoints, bounds, limits, settings, check_limits, retimer,
                               workers, watch)
    else:
        batch = Batch._empty(waypoints, bounds, limits, settings, check_limits, motions)
        _run(batch, icsp_options, workers, check_limits, watch)
        batch._finish()
    if errors == "raise":
        failed = np.flatnonzero(batch.status)
        if failed.size:
            raise batch.error(int(failed[0]))
    return batch


def _run(batch: Batch, options, workers: int, check_limits: bool, watch: Watch | None) -> None:
    function, planner = _batch_function()
    path_count = len(batch)
    timing = None
    if watch is not None:
        # The library's reports count paths per slice; the watch counts them over the batch.
        timing = _library.TimingOptions()
        timing.size = ctypes.sizeof(timing)
        timing.progress = watch.counting_address(path_count)
        timing_address = ctypes.addressof(timing)
    per_path = [limits.shape[0] > 1 for limits in batch._limits]
    limits_per_path = 1 if any(per_path) else 0
    # Every limit is one row per path when any is, so that one row index serves all three.
    if limits_per_path:
        batch._limits = tuple(np.broadcast_to(limits, (path_count, batch.dof))
                              if limits.shape[0] == 1 else limits for limits in batch._limits)
        batch._limits = tuple(_arrays.frozen(limits) for limits in batch._limits)
    limit_addresses = [limits.ctypes.data for limits in batch._limits]
    row_bytes = 8 * batch.dof if limits_per_path else 0
    arrays = batch._outputs
    offsets_address = batch.offsets.ctypes.data
    motions = [arrays[name].ctypes.data if arrays[name] is not None else None
               for name in ("time_knots", "segment_durations", "segment_scales")]
    flags = _CHECK_LIMITS if check_limits else 0

    def plan_slice(first: int, count: int) -> None:
        paths = _Paths(batch._waypoints.ctypes.data, offsets_address + 8 * first, count,
                       batch.dof, *(address + row_bytes * first for address in limit_addresses),
                       limits_per_path, flags)
        results = _Results(
            arrays["status"].ctypes.data + 4 * first, arrays["iterations"].ctypes.data + 4 * first,
            arrays["convergence_metric"].ctypes.data + 8 * first,
            arrays["total_duration"].ctypes.data + 8 * first,
            *motions,
            arrays["checks"].ctypes.data + 24 * first if check_limits else None,
            arrays["messages"].ctypes.data + MESSAGE_STRIDE * first,
            arrays["message_lengths"].ctypes.data + 4 * first, MESSAGE_STRIDE, 0)
        status = function(ctypes.byref(planner), ctypes.byref(paths), ctypes.byref(options),
                          None if timing is None else timing_address, ctypes.byref(results))
        if status != 0:
            library = _library.trajectory()
            raise error_for(status, _library.message_at(
                library.veltrane_trajectory_last_error_message()))

    # Slices small enough to keep every thread busy to the end, large enough that the calls
    # cost nothing next to the planning.
    workers = min(workers, path_count)
    size = max(1, min(1024, -(-path_count // (workers * 16)))) if workers > 1 else path_count
    starts = itertools.count(0, size)

    def work() -> None:
        for first in starts:  # next() on a shared counter is atomic under the GIL
            if first >= path_count or (watch is not None and watch.stopped):
                return
            plan_slice(first, min(size, path_count - first))

    try:
        if workers <= 1:
            if path_count:
                plan_slice(0, path_count)
        else:
            run_on_threads(workers, work)
    except Stopped as error:
        raise error from watch.error
    if watch is not None and watch.stopped and watch.done < path_count:
        raise watch.stop() from watch.error


class Batch:
    """The results of ``plan_many``: one row per path, in the order of the paths.

    Columns (NumPy arrays, one entry per path): ``status`` (0 for a planned path, else the
    planner's status), ``message`` (the library's text, empty on success), ``iterations``,
    ``convergence_metric`` and ``total_duration`` (0 and NaN for a failed path), and with
    ``check_limits`` ``within_limits`` and ``worst_ratio``. ``time_knots`` holds every path's
    knot times one after the other, path p's at ``time_knots[offsets[p]:offsets[p + 1]]`` (NaN
    for a failed path); ``segment_durations`` and ``segment_scales`` lie at the same offsets, one
    per segment, the slot of each path's last waypoint NaN. ``len(b)`` is the number of paths
    and ``b[i]`` path i's Timing (a failed path raises its PlanningError); ``to_pandas()`` gives
    a DataFrame of the columns.

    A batch of ``retime=True`` (``retimed`` true) holds what each ``retime()`` call gave: its
    knot times lie at ``knot_offsets`` (with rest to rest two more per path, simplified one per
    kept row), and so do ``segment_durations``, ``segment_scales`` (NaN: no planner ran) and
    ``retimed_waypoints``, the waypoints each retimed motion passes; ``iterations`` is 0 and
    ``convergence_metric`` NaN. ``max_deviation`` is each simplified path's largest distance
    from its rows (else NaN), and ``source_rows`` every simplified path's ``Timing.source_rows``
    (one per waypoint, -1 for an extra one) at ``source_offsets``. In a planned batch ``knot_offsets`` is ``offsets``.
    """

    retimed = False

    _COLUMNS = ("status", "message", "iterations", "convergence_metric", "total_duration")

    @classmethod
    def _empty(cls, waypoints, offsets, limits, settings, check_limits, motions=True) -> Batch:
        batch = cls.__new__(cls)
        count = offsets.shape[0] - 1
        rows = waypoints.shape[0]
        batch._waypoints = waypoints
        batch.offsets = offsets
        batch._limits = limits
        batch._settings = dict(settings)
        batch._outputs = {
            "status": np.empty(count, dtype=np.int32),
            "iterations": np.empty(count, dtype=np.int32),
            "convergence_metric": np.empty(count),
            "total_duration": np.empty(count),
            "time_knots": np.empty(rows) if motions else None,
            # One slot per row; the last row of every path has no segment and stays NaN.
            "segment_durations": np.full(rows, np.nan) if motions else None,
            "segment_scales": np.full(rows, np.nan) if motions else None,
            "checks": np.empty(count, dtype=_CHECK_DTYPE) if check_limits else None,
            "messages": np.empty((count, MESSAGE_STRIDE), dtype=np.uint8),
            "message_lengths": np.empty(count, dtype=np.int32),
        }
        return batch

    def _finish(self) -> None:
        out = self._outputs
        messages = np.full(len(self), "", dtype=object)
        for index in np.flatnonzero(out["message_lengths"]):
            if out["message_lengths"][index] < MESSAGE_STRIDE:
                row = out["messages"][index]
                text = row[:int(out["message_lengths"][index])].tobytes()
                messages[index] = text.decode("utf-8", errors="replace")
            else:
                messages[index] = self._whole_message(int(index))
        checks = out["checks"]
        columns = {
            "knot_offsets": self.offsets,
            "status": out["status"], "message": messages, "iterations": out["iterations"],
            "convergence_metric": out["convergence_metric"],
            "total_duration": out["total_duration"],
            "time_knots": out["time_knots"],
            "segment_durations": out["segment_durations"],
            "segment_scales": out["segment_scales"],
        }
        if checks is not None:
            columns["within_limits"] = checks["within_limits"] != 0
            columns["worst_ratio"] = checks["worst_ratio"].copy()
        self._adopt({name: column for name, column in columns.items() if column is not None})
        del self._outputs

    @classmethod
    def _retimed(cls, waypoints, offsets, limits, settings, check_limits, retimer,
                 workers, watch=None) -> Batch:
        batch = cls.__new__(cls)
        batch._waypoints = waypoints
        batch.offsets = offsets
        batch._limits = limits
        batch._settings = dict(settings)
        batch.retimed = True
        columns = retime_paths(waypoints, offsets, limits, retimer, workers, check_limits,
                               watch)
        count = offsets.shape[0] - 1
        knots = columns["time_knots"]
        # Each path's durations are its knots' differences, as a retimed Timing has them; the
        # slot of its last knot stays NaN.
        durations = np.full(knots.shape[0], np.nan)
        durations[:-1] = np.diff(knots)
        ends = columns["knot_offsets"][1:]
        durations[ends[ends > 0] - 1] = np.nan
        columns.update(iterations=np.zeros(count, dtype=np.int32),
                       convergence_metric=np.full(count, np.nan),
                       segment_durations=durations, segment_scales=np.full(knots.shape[0], np.nan))
        batch._adopt(columns)
        return batch

    def _adopt(self, columns: dict) -> None:
        for name, column in columns.items():
            column.flags.writeable = False
            setattr(self, name, column)
        self.within_limits = columns.get("within_limits")
        self.worst_ratio = columns.get("worst_ratio")

    def _whole_message(self, index: int) -> str:
        try:
            self._timing_by_plan(index)
        except Exception as error:  # the planner's error for this path
            return getattr(error, "message", str(error))
        return ""

    def _path_limits(self, index: int):
        return tuple(limits[index if limits.shape[0] > 1 else 0] for limits in self._limits)

    def _timing_by_plan(self, index: int) -> Timing:
        return plan(self.waypoints(index), *self._path_limits(index), **self._settings)

    # Rows ------------------------------------------------------------------------------------

    @property
    def dof(self) -> int:
        return int(self._waypoints.shape[1])

    def __len__(self) -> int:
        return int(self.offsets.shape[0] - 1)

    def waypoints(self, index: int) -> np.ndarray:
        """Path ``index``'s waypoints, (waypoints, joints)."""
        return self._waypoints[self.offsets[index]:self.offsets[index + 1]]

    def error(self, index: int):
        """The PlanningError of a failed path (None for a planned one)."""
        status = int(self.status[index])
        return None if status == 0 else error_for(status, str(self.message[index]))

    def __getitem__(self, index) -> Timing:
        index = range(len(self))[operator.index(index)]  # negative ones, IndexError past the end
        failure = self.error(index)
        if failure is not None:
            raise failure
        first, end = int(self.knot_offsets[index]), int(self.knot_offsets[index + 1])
        if self.retimed:
            return self._retimed_timing(index, first, end)
        return Timing(_arrays.frozen(self.waypoints(index)),
                      tuple(_arrays.frozen(limits) for limits in self._path_limits(index)),
                      _arrays.frozen(self.time_knots[first:end]),
                      _arrays.frozen(self.segment_durations[first:end - 1]),
                      _arrays.frozen(self.segment_scales[first:end - 1]),
                      int(self.iterations[index]), float(self.convergence_metric[index]))

    def _retimed_timing(self, index: int, first: int, end: int) -> Timing:
        kept = None
        deviation = None
        if self._settings.get("simplify") is not None:
            kept = _arrays.read_only(np.array(
                self.source_rows[self.source_offsets[index]:self.source_offsets[index + 1]]))
            deviation = float(self.max_deviation[index])
        return Timing(_arrays.frozen(self.retimed_waypoints[first:end]),
                      tuple(_arrays.frozen(limits) for limits in self._path_limits(index)),
                      _arrays.frozen(self.time_knots[first:end]),
                      _arrays.frozen(self.segment_durations[first:end - 1]),
                      _arrays.frozen(self.segment_scales[first:end - 1]), 0, np.nan,
                      source_rows=kept, max_deviation=deviation)

    def to_pandas(self):
        """A pandas DataFrame with one row per path: the columns and each path's waypoints."""
        import pandas as pd

        data = {name: getattr(self, name) for name in self._COLUMNS}
        data["waypoint_count"] = np.diff(self.offsets)
        if self.retimed:
            data["knot_count"] = np.diff(self.knot_offsets)
            data["max_deviation"] = self.max_deviation
        if self.within_limits is not None:
            data["within_limits"] = self.within_limits
            data["worst_ratio"] = self.worst_ratio
        return pd.DataFrame(data)

    def __repr__(self) -> str:
        failed = int(np.count_nonzero(self.status))
        return f"Batch({len(self)} paths of {self.dof} joints, {failed} failed)"

    # Pickling and copies: plain arrays, read-only again once restored ------------------------

    def __reduce__(self):
        columns = {name: value for name, value in vars(self).items()
                   if isinstance(value, np.ndarray) and name != "offsets"
                   and not name.startswith("_")}
        state = (self._waypoints, self.offsets, self._limits, self._settings, columns,
                 self.retimed)
        return (_restore_batch, state)


def _restore_batch(waypoints, offsets, limits, settings, columns, retimed=False) -> Batch:
    batch = Batch.__new__(Batch)
    batch.retimed = retimed
    batch._waypoints = _arrays.frozen(waypoints)
    offsets = np.array(offsets, dtype=np.int64)
    offsets.flags.writeable = False
    batch.offsets = offsets
    batch._limits = tuple(_arrays.frozen(limits) for limits in limits)
    batch._settings = dict(settings)
    batch._adopt({name: np.array(column, copy=True) for name, column in columns.items()})
    return batch
