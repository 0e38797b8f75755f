"""Planning a table of paths on a Dask cluster (the ``dask`` extra).

    import dask.dataframe as dd, veltrane.dask
    results = veltrane.dask.plan_paths(frame, 2.0, 5.0, 50.0, by="path_id")
    results.compute()          # one row per path, indexed by its id

The waypoints come in long format: one row per waypoint, a column with the path's id, one column
per joint, the rows of a path in their order along the path. Each partition is planned on a
worker with one batch call (``veltrane.plan_many``) and comes back as one small table of
columns, never as an object per path.

A path is never split across partitions:

- a pandas frame is cut into pieces of whole paths (where the id changes), after a stable sort
  by id if some path's rows are not together; each piece goes to a worker as slices of the
  table's joint columns, each path's first row and each path's id, and is planned there. The
  pieces are part of the task graph, each one the argument of its own task, so that the
  scheduler holds what it needs to plan a piece again: a worker lost mid-run costs the time of
  its pieces, never the result (pieces scattered to the workers would be lost with them);
- a Dask frame indexed by the id with known divisions is taken as it is: each id lies in one
  partition by the definition of divisions;
- any other Dask frame is numbered row by row first, then shuffled on the id column, which sends
  every row of an id to the same partition; there the rows are sorted by id and number, which
  restores each path's order.
"""

from __future__ import annotations

import threading

import numpy as np
import pandas as pd
import dask.dataframe as dd
from dask import delayed

from ._batch import _plan_many

# The columns every result has, with their types.
RESULT_COLUMNS = {
    "status": np.int32, "message": object, "iterations": np.int32,
    "convergence_metric": np.float64, "total_duration": np.float64,
    "within_limits": bool, "worst_ratio": np.float64, "waypoint_count": np.int64,
}
# What a retimed result has besides: the knots of each retimed path and, simplified, its
# largest deviation (NaN otherwise).
RETIMED_COLUMNS = {"knot_count": np.int64, "max_deviation": np.float64}
_ROW = "_veltrane_row"


def _result_columns(options) -> dict:
    return {**RESULT_COLUMNS, **RETIMED_COLUMNS} if options.get("retime") else RESULT_COLUMNS


def _empty_result(index_dtype, name, options) -> pd.DataFrame:
    return pd.DataFrame({column: pd.Series(dtype=dtype) for column, dtype in
                         _result_columns(options).items()},
                        index=pd.Index([], dtype=index_dtype, name=name))


def _plan_piece(waypoints: np.ndarray, starts: np.ndarray, ids: np.ndarray, by: str, limits,
                options) -> pd.DataFrame:
    """Plans (or retimes) path p of a piece, rows starts[p] to starts[p + 1] - 1 (the last one
    to the end), as the row of id ids[p]."""
    if ids.shape[0] == 0:
        return _empty_result(ids.dtype, by, options)
    offsets = np.append(starts, waypoints.shape[0])
    # The waypoints were made for this call, and only the batch's columns are kept.
    rest = dict(options)
    workers, retime = rest.pop("workers", 1), rest.pop("retime", False)
    batch = _plan_many(waypoints, *limits, offsets, workers, "record", True, retime, rest,
                       owned=True, motions=False)
    counts = {"waypoint_count": np.diff(batch.offsets), "knot_count": np.diff(batch.knot_offsets)}
    # The batch's columns have the result's types already: no conversion, one table.
    return pd.DataFrame({column: np.asarray(counts[column] if column in counts
                                            else getattr(batch, column), dtype=dtype)
                         for column, dtype in _result_columns(options).items()},
                        index=pd.Index(ids, name=by))


def _run_starts(ids: np.ndarray) -> np.ndarray:
    return np.flatnonzero(np.concatenate([[True], ids[1:] != ids[:-1]]))


def _plan_partition(part: pd.DataFrame, by: str, columns, limits, options) -> pd.DataFrame:
    """Plans every path of one partition; `by` is a column or the index's name."""
    ids = part.index.to_numpy() if by not in part.columns else part[by].to_numpy()
    waypoints = part[columns].to_numpy(dtype=np.float64)
    # Rows numbered before a shuffle are sorted by id and number; others are in their order
    # already where the ids do not fall (as in a frame indexed and sorted by id).
    if _ROW in part.columns or np.any(ids[1:] < ids[:-1]):
        keys = [ids] if _ROW not in part.columns else [part[_ROW].to_numpy(), ids]
        order = np.lexsort(keys)  # stable: the rows of a path stay in their order
        waypoints, ids = waypoints[order], ids[order]
    starts = _run_starts(ids) if ids.shape[0] else np.zeros(0, dtype=np.int64)
    return _plan_piece(waypoints, starts, ids[starts], by, limits, options)


def _pandas_pieces(frame: pd.DataFrame, by: str, columns, parts: int):
    """A pandas table as pieces of whole paths with about equal rows: (each joint's positions,
    each path's first row in the piece, each path's id). The positions are slices of the
    table's own columns, so that a piece travels without a copy made for it."""
    ids = frame[by].to_numpy()
    joints = [frame[name].to_numpy(dtype=np.float64) for name in columns]
    if ids.shape[0] == 0:
        return [(joints, np.zeros(0, dtype=np.int64), ids)]
    starts = _run_starts(ids)
    if np.unique(ids[starts]).shape[0] != starts.shape[0]:
        # Some path's rows are not together: a stable sort brings them together in their order.
        order = np.argsort(ids, kind="stable")
        ids, joints = ids[order], [joint[order] for joint in joints]
        starts = _run_starts(ids)
    # Each piece ends at the first path start at or after its share of the rows.
    wanted = np.arange(1, parts) * (ids.shape[0] / parts)
    cuts = np.unique(np.concatenate([[0], np.searchsorted(starts, wanted), [starts.shape[0]]]))
    bounds = np.append(starts, ids.shape[0])
    return [([joint[bounds[first]:bounds[end]] for joint in joints],
             starts[first:end] - bounds[first], ids[starts[first:end]])
            for first, end in zip(cuts[:-1], cuts[1:])]


# Each worker thread's rows of its last piece, kept for the next: a fresh array of a piece's
# size (megabytes) costs more in first touches of its pages than the copy into it.
_rows = threading.local()


def _plan_packed(piece, by: str, limits, options) -> pd.DataFrame:
    joints, starts, ids = piece
    size = joints[0].shape[0] * len(joints)
    kept = getattr(_rows, "block", None)
    if kept is None or kept.shape[0] < size:
        kept = _rows.block = np.empty(size)
    waypoints = kept[:size].reshape(joints[0].shape[0], len(joints))
    np.stack(joints, axis=1, out=waypoints)
    return _plan_piece(waypoints, starts, ids, by, limits, options)


def _current_client():
    """The current distributed client, or None (none, or an asynchronous one)."""
    try:
        from distributed import default_client

        client = default_client()
    except (ImportError, ValueError):
        return None
    return None if client.asynchronous else client


def _default_partitions(client) -> int:
    """Two pieces per thread: a worker has its next piece at hand when one ends, and each piece
    is large enough that what a task costs the cluster (its messages, its result, the
    scheduler's bookkeeping) is small next to planning its paths."""
    if client is not None:
        return 2 * sum(client.nthreads().values())
    import os

    return 2 * (os.cpu_count() or 1)


def plan_paths(frame, velocity, acceleration, jerk, *, by="path_id", columns=None,
               npartitions=None, **options) -> dd.DataFrame:
    """Plans every path of a long-format table of waypoints, partition by partition.

    ``frame`` is a pandas or Dask DataFrame with the id column (or index) named ``by`` and one
    column per joint: ``columns`` (default: every other column). Limits are a scalar or one value
    per joint; the other keywords are ``plan()``'s options (``workers`` sets the threads per
    partition, 1 by default). Returns a Dask DataFrame indexed by path id with the columns
    ``status``, ``message``, ``iterations``, ``convergence_metric``, ``total_duration``,
    ``within_limits``, ``worst_ratio`` and ``waypoint_count``; compute it where the cluster is.
    ``retime=True`` (with the retime's options, ``simplify=`` among them) retimes every path
    instead, as ``veltrane.retime`` does, and adds ``knot_count`` and ``max_deviation``.
    ``npartitions`` is the number of partitions a pandas frame is cut into (default: two per
    thread of the current Dask client, or of this machine).
    """
    options.setdefault("workers", 1)
    limits = (velocity, acceleration, jerk)
    if isinstance(frame, pd.DataFrame):
        if by not in frame.columns:
            if frame.index.name != by:
                raise ValueError(f"the frame has no column or index named {by!r}")
            frame = frame.reset_index()
        joints = _joint_columns(frame, by, columns)
        pieces = _pandas_pieces(frame, by, joints,
                                max(1, npartitions or _default_partitions(_current_client())))
        meta = _empty_result(frame[by].dtype, by, options)
        # Each piece comes back as one small table of columns.
        return dd.from_delayed([delayed(_plan_packed, pure=False)(piece, by, limits, options)
                                for piece in pieces], meta=meta, verify_meta=False)
    if not isinstance(frame, dd.DataFrame):
        raise TypeError(f"frame must be a pandas or Dask DataFrame, not {type(frame).__name__}")
    if not (frame.index.name == by and frame.known_divisions):
        if by not in frame.columns:
            frame = frame.reset_index()
            if by not in frame.columns:
                raise ValueError(f"the frame has no column or index named {by!r}")
        frame = frame.assign(**{_ROW: 1})
        frame[_ROW] = frame[_ROW].cumsum()
        frame = frame.shuffle(by)
    joints = _joint_columns(frame, by, columns)
    id_dtype = frame.index.dtype if by not in frame.columns else frame[by].dtype
    return frame.map_partitions(_plan_partition, by, joints, limits, options,
                                meta=_empty_result(id_dtype, by, options),
                                enforce_metadata=False)


def _joint_columns(frame, by: str, columns) -> list:
    joints = [name for name in frame.columns if name not in (by, _ROW)] \
        if columns is None else list(columns)
    if not joints:
        raise ValueError("the frame has no joint columns")
    return joints
