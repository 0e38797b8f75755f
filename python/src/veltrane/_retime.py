"""retime() and lower_bound(): timings the trajectory library chooses itself, and the duration no
timing of a path can beat."""

from __future__ import annotations

import ctypes

import numpy as np

from . import _arrays, _library
from ._threads import run_on_threads
from ._progress import Watch
from .errors import PlanningError, Stopped
from .timing import Timing, _check_trajectory


def _limits(velocity, acceleration, jerk, dof: int) -> tuple[bytes, bytes, bytes]:
    return _arrays.limit_set_bytes(velocity, acceleration, jerk, dof)


def retime_options(count: int, rest_to_rest, period, initial, budget):
    """The long calls' options record and the initial knots it points at (keep both alive for
    the call).

    The values go to the library as given, which refuses a period, budget or knot count it cannot
    use with a status and its message; only what it could not see (a type, a shape) is a
    ValueError here."""
    if rest_to_rest not in (True, False):
        raise ValueError(f"rest_to_rest must be True or False, got {rest_to_rest!r}")
    knots = None
    address = None
    if initial is not None:
        knots = _arrays.time_values(initial, "initial_knots")
        if knots.ndim != 1:
            raise ValueError(f"initial_knots must hold one time per waypoint ({count}), got shape "
                             f"{knots.shape}")
        # An empty array still goes as an address, so that the library reports the count.
        knots = np.ascontiguousarray(knots) if knots.shape[0] else np.zeros(1)[:0]
        address = knots.ctypes.data if not knots.shape[0] else _arrays.address(
            knots, knots.shape[0])
    options = _library.TimingOptions()
    options.size = ctypes.sizeof(options)
    options.rest_to_rest = 1 if rest_to_rest else 0
    options.evaluation_budget = 0 if budget is None else _arrays.int32(budget, "evaluation_budget")
    options.period = 0.0 if period is None else _arrays.real_number(period, "period")
    options.initial_knots = address
    options.initial_knot_count = 0 if knots is None else knots.shape[0]
    return options, knots


def tolerance_bytes(value, dof: int) -> tuple[bytes, int]:
    """A simplify tolerance as the library takes it: one for all joints or one per joint (the
    library refuses other counts)."""
    array = np.asarray(value) if not isinstance(value, np.ndarray) else value
    if array.dtype.kind == "O":
        # Integers beyond 64 bits, fractions or decimals, converted as any number is.
        array = _arrays.numeric(array, "simplify")
    if array.dtype.kind not in "iuf" or array.ndim > 1:
        raise ValueError(f"simplify must be a tolerance or one tolerance per joint ({dof}), got "
                         f"{array.dtype} values of shape {array.shape}")
    flat = np.ascontiguousarray(array, dtype=np.float64).reshape(-1)
    # An empty array still goes as an address, so that the library reports the count.
    return (flat.tobytes() or bytes(8)), flat.shape[0]


def retime(waypoints, velocity, acceleration, jerk, *, start_velocity=None,
           start_acceleration=None, end_velocity=None, end_acceleration=None,
           rest_to_rest=False, period=None, initial_knots=None, evaluation_budget=None,
           simplify=None, exact_rows=False, progress=None, initial=None,
           budget=None) -> Timing:
    """A timing of ``waypoints`` (shape (waypoints, joints), at least 2) that the trajectory
    library chooses itself, keeping every limit (each a scalar or one per joint).

    The motion is the one every Timing stands for (the clamped cubic spline of each joint
    through the waypoints); only the knot times are chosen. It is a heuristic's result, not a
    proven optimum: ``lower_bound`` gives a duration no timing can beat.

    ``rest_to_rest`` places two extra waypoints inside the first and the last segment so that
    the motion also starts and ends at zero acceleration (the Timing's waypoints then number two
    more, the given ones kept exactly). ``period`` rounds the duration up to whole periods.
    ``initial_knots`` (one strictly increasing time per waypoint, e.g. a plan's ``time_knots``) makes
    the result never slower than that timing stretched uniformly to the limits (with rest to
    rest: than that timing, its first and last segments split for the extra waypoints, so
    stretched), and starts it at the first of them (else at 0). ``evaluation_budget`` is the spline
    evaluations the search may spend (None: the library's default).

    ``simplify`` (a tolerance in position units, one for all joints or one per joint) times a
    subset of the waypoints instead, for recorded paths: the first and the last and as few others
    as the library needs so that every given waypoint lies within the tolerance of the final
    motion (at some time every joint is within its tolerance of it). Consecutive equal waypoints
    are allowed then. By default the kept waypoints other than the first and the last may lie
    anywhere within the tolerance of their rows (the band: a smoothing of the rows places them,
    so that a recording's rounding and noise do not become jerk); ``exact_rows=True`` passes each
    kept row exactly instead. The Timing's ``source_rows`` say which given row each of its
    ``waypoints`` stands for (-1 for an extra waypoint of rest to rest or of a given end
    acceleration), its ``waypoints`` their actual positions (with exact rows the rows to the
    bit) and ``max_deviation`` the largest
    distance found; ``initial_knots`` then holds one time per given waypoint. ``initial`` and
    ``budget``, the old names of ``initial_knots`` and ``evaluation_budget``, still work for
    one release, with a DeprecationWarning.

    ``progress`` (a callable) is told of the work as it goes, with a ``Progress`` (stage
    "retime", and with ``simplify`` also "simplify", done of total), on the calling thread; a
    true answer stops the call, and so does an exception from it: ``Stopped`` is raised then,
    the callable's exception as its cause.

    ``start_velocity`` and ``end_velocity`` (one per joint, each within its velocity limit;
    None: rest) make the motion start (end) at the first (last) waypoint with exactly that
    velocity; ``start_acceleration`` and ``end_acceleration`` (one per joint, within the
    acceleration limits; None: free, 0 with rest to rest) with that acceleration too, each at
    the cost of an extra waypoint inside the first (last) segment, which the Timing's
    ``waypoints`` then include (not together with ``rest_to_rest``). A state outside the limits
    is refused (PlanningError with status 1); one no motion can continue within them fails
    (status 2).

    Raises ValueError for arguments that are no real arrays of matching shapes, and a
    PlanningError subclass when the library refuses the path or the options.
    """
    initial = _arrays.renamed(initial_knots, initial, "initial", "initial_knots")
    budget = _arrays.renamed(evaluation_budget, budget, "budget", "evaluation_budget")
    path, count, dof = _arrays.path_bytes(waypoints)
    limits = _limits(velocity, acceleration, jerk, dof)
    watch = None if progress is None else Watch(progress)
    retimer = Retimer(count, dof, rest_to_rest, period, initial, budget, simplify,
                      exact_rows=exact_rows,
                      states=(start_velocity, start_acceleration, end_velocity, end_acceleration))
    if watch is not None:
        retimer.options.progress = watch.address
    library = _library.trajectory()
    try:
        handle, source_rows, deviation = retimer(library, path, count, limits)
    except Stopped as error:
        if watch is None:
            raise
        raise error from watch.error
    # Without extras or simplification the motion passes exactly the given waypoints.
    extras = rest_to_rest or start_acceleration is not None or end_acceleration is not None
    given = None if extras or simplify is not None else (path, count)
    return timing_of(library, handle, limits, dof, given, source_rows, deviation)


class Retimer:
    """The retime's options, made once, and the call that retimes one path with them (from any
    thread: the library only reads the options)."""

    def __init__(self, count: int, dof: int, rest_to_rest, period, initial, budget,
                 simplify, exact_rows=False, states=(None, None, None, None)) -> None:
        self.options, self._knots = retime_options(count, rest_to_rest, period, initial, budget)
        if exact_rows not in (True, False):
            raise ValueError(f"exact_rows must be True or False, got {exact_rows!r}")
        self.options.exact_rows = 1 if exact_rows else 0
        # The states as float64 bytes the record points into, kept by this object.
        self._states = []
        for field, value in zip(("start_velocity", "start_acceleration", "end_velocity",
                                 "end_acceleration"), states):
            if value is None:
                continue
            data = _arrays.state_bytes(value, dof, field)
            self._states.append(data)
            setattr(self.options, field,
                    ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value)
        self.simplify = simplify is not None
        if self.simplify:
            self._tolerance, self._tolerance_count = tolerance_bytes(simplify, dof)
            # The record points into the bytes, which this object keeps.
            self.options.tolerance = ctypes.cast(ctypes.c_char_p(self._tolerance),
                                                 ctypes.c_void_p).value
            self.options.tolerance_count = self._tolerance_count
        self.dof = dof

    def __call__(self, library, path: bytes, count: int, limits):
        """The library's trajectory of one path (the caller frees it), the kept rows (int64, or
        None) and the largest deviation (or None); a PlanningError when the library refuses."""
        handle = ctypes.c_void_p()
        if not self.simplify:
            _check_trajectory(library.veltrane_trajectory_retime_ex(
                path, count, self.dof, *limits, ctypes.byref(self.options),
                ctypes.byref(handle)), path, self.dof)
            return handle, None, None
        rows = np.empty(max(count, 1), dtype=np.int32)
        kept = ctypes.c_int32()
        deviation = ctypes.c_double()
        _check_trajectory(library.veltrane_trajectory_simplify_retime_ex(
            path, count, self.dof, *limits, ctypes.byref(self.options), ctypes.byref(handle),
            _arrays.address(rows, rows.shape[0], np.int32), ctypes.byref(kept),
            ctypes.byref(deviation)), path, self.dof)
        return handle, _arrays.read_only(self._source_rows(rows[:kept.value])), deviation.value

    def _source_rows(self, kept: np.ndarray) -> np.ndarray:
        """Which given row each waypoint of the timing stands for: the kept rows, with -1 for the
        extra waypoint after the first (rest to rest or a start acceleration) and before the last
        (rest to rest or an end acceleration)."""
        first_extra = self.options.rest_to_rest != 0 or self.options.start_acceleration is not None
        last_extra = self.options.rest_to_rest != 0 or self.options.end_acceleration is not None
        rows = kept.astype(np.int64)
        if last_extra:
            rows = np.insert(rows, rows.shape[0] - 1, -1)
        if first_extra:
            rows = np.insert(rows, 1, -1)
        return rows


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


def lower_bound(waypoints, velocity, acceleration, jerk, *, tolerance=None) -> float:
    """A duration below which no motion can pass ``waypoints`` in order, start and end at rest
    and keep the limits (consecutive equal waypoints allowed): the certificate of how far a
    retimed timing can be from the shortest one. With ``tolerance`` (one for all joints or one
    per joint), the same for any motion that passes within the tolerance of every waypoint in
    order, such as a simplified timing with that tolerance."""
    path, count, dof = _arrays.path_bytes(waypoints)
    limits = _limits(velocity, acceleration, jerk, dof)
    library = _library.trajectory()
    bound = ctypes.c_double()
    options = None
    if tolerance is not None:
        record = _library.TimingOptions()
        record.size = ctypes.sizeof(record)
        values, record.tolerance_count = tolerance_bytes(tolerance, dof)
        record.tolerance = ctypes.cast(ctypes.c_char_p(values), ctypes.c_void_p).value
        options = ctypes.byref(record)
    _check_trajectory(library.veltrane_trajectory_lower_bound_ex(path, count, dof, *limits,
                                                                 options, ctypes.byref(bound)),
                      path, dof)
    return float(bound.value)


def retime_paths(waypoints: np.ndarray, offsets: np.ndarray, limits, retimer: Retimer,
                 workers: int, check_limits: bool, watch: Watch | None = None) -> dict:
    """Every path of a batch retimed as ``retime`` retimes it, on ``workers`` threads.

    ``waypoints`` is the (rows, joints) C-ordered float64 array of all paths, path p in rows
    ``offsets[p]`` to ``offsets[p + 1] - 1``, and ``limits`` three (1 or paths, joints) C-ordered
    float64 arrays. The arrays handed to C are addresses into these, which the caller keeps
    alive. The result holds one entry per path (``status``, ``message``, ``total_duration``,
    ``max_deviation``, and with ``check_limits`` ``within_limits`` and ``worst_ratio``) and the
    retimed paths one after the other: ``knot_offsets`` (paths + 1), ``time_knots`` and
    ``retimed_waypoints`` at those offsets, and, simplified, ``source_rows`` at
    ``source_offsets``.

    With a ``watch``, each path done is reported to it; once it asks to stop, the paths being
    retimed stop at their next report and no other path starts, and Stopped is raised.
    """
    library = _library.trajectory()
    if watch is not None:
        retimer.options.progress = watch.halt_address
    path_count = offsets.shape[0] - 1
    rows_in, dof = waypoints.shape
    # Every address below lies inside these arrays: checked once here, for all paths.
    base = _arrays.address(waypoints, rows_in * dof)
    if not (offsets.dtype == np.int64 and offsets.ndim == 1 and path_count >= 0
            and (path_count == 0 or (offsets[0] >= 0 and offsets[-1] <= rows_in
                                     and (np.diff(offsets) >= 0).all()))):
        raise ValueError("offsets must be paths + 1 rising int64 row numbers within the rows")
    limit_bases = []
    for array in limits:
        if array.ndim != 2 or array.shape[0] not in (1, path_count) or array.shape[1] != dof:
            raise ValueError(f"limits must be one row or one row per path of {dof} values")
        limit_bases.append((_arrays.address(array, array.size),
                            8 * dof if array.shape[0] > 1 else 0))
    rows: list = [None] * path_count

    def one(index: int) -> None:
        first, end = int(offsets[index]), int(offsets[index + 1])
        addresses = [start + step * index for start, step in limit_bases]
        try:
            handle, kept, deviation = retimer(library, base + 8 * dof * first, end - first,
                                              addresses)
        except PlanningError as error:
            rows[index] = (error.status, error.message)
            return
        try:
            count = library.veltrane_trajectory_waypoint_count(handle)
            knots = np.empty(count, dtype=np.float64)
            passed = np.empty((count, dof), dtype=np.float64)
            _check_trajectory(library.veltrane_trajectory_time_knots(
                handle, _arrays.address(knots, count)))
            _check_trajectory(library.veltrane_trajectory_waypoints(
                handle, _arrays.address(passed, count * dof)))
            check = None
            if check_limits:
                check = _library.LimitCheck()
                _check_trajectory(library.veltrane_trajectory_check_limits(
                    handle, *addresses, None, ctypes.byref(check)))
                check = (bool(check.within_limits), float(check.worst_ratio))
        except PlanningError as error:
            rows[index] = (error.status, error.message)
            return
        finally:
            library.veltrane_trajectory_free(handle)
        rows[index] = (0, "", knots, passed, kept, deviation, check)

    # Each thread takes the next path; ctypes lets go of the GIL during every library call.
    indices = iter(range(path_count))

    def work() -> None:
        for index in indices:  # next() on a shared iterator is atomic under the GIL
            if watch is not None and watch.stopped:
                return
            one(index)
            if watch is not None:
                watch.path_done(path_count)

    workers = max(1, min(workers, path_count))
    if workers == 1:
        work()
    else:
        run_on_threads(workers, work)
    if watch is not None and watch.stopped and any(row is None or row[0] == 5 for row in rows):
        raise watch.stop() from watch.error
    return _columns(rows, dof, retimer.simplify, check_limits)


def _columns(rows: list, dof: int, simplified: bool, check_limits: bool) -> dict:
    """The per-path results gathered into the columns ``retime_paths`` describes."""
    path_count = len(rows)
    done = [row for row in rows if row[0] == 0]
    status = np.array([row[0] for row in rows], dtype=np.int32)
    message = np.array([row[1] for row in rows], dtype=object)
    lengths = np.array([row[2].shape[0] if row[0] == 0 else 0 for row in rows], dtype=np.int64)
    knot_offsets = np.zeros(path_count + 1, dtype=np.int64)
    np.cumsum(lengths, out=knot_offsets[1:])
    empty = np.empty((0, dof))
    knots = np.concatenate([row[2] for row in done]) if done else np.empty(0)
    passed = np.concatenate([row[3] for row in done]) if done else empty
    total = np.full(path_count, np.nan)
    ok = status == 0
    total[ok] = knots[knot_offsets[1:][ok] - 1] - knots[knot_offsets[:-1][ok]]
    columns = {"status": status, "message": message, "total_duration": total,
               "knot_offsets": knot_offsets, "time_knots": knots, "retimed_waypoints": passed,
               "max_deviation": np.array([row[5] if row[0] == 0 and row[5] is not None
                                          else np.nan for row in rows])}
    if simplified:
        kept = [row[4] if row[0] == 0 else np.empty(0, dtype=np.int64) for row in rows]
        source_offsets = np.zeros(path_count + 1, dtype=np.int64)
        np.cumsum([k.shape[0] for k in kept], out=source_offsets[1:])
        columns["source_offsets"] = source_offsets
        columns["source_rows"] = np.concatenate(kept) if kept else np.empty(0, dtype=np.int64)
    if check_limits:
        columns["within_limits"] = np.array([row[0] == 0 and row[6][0] for row in rows])
        columns["worst_ratio"] = np.array([row[6][1] if row[0] == 0 else np.nan for row in rows])
    return columns
