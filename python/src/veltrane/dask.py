"""Planning a table of paths on a Dask cluster (the ``dask`` extra).

    import dask.dataframe as dd, veltrane.dask
    results = veltrane.dask.plan_paths(frame, 2.0, 5.0, 50.0, by="path_id")
    results.compute()          # one row per path, indexed by its id

The waypoints come in long format: one row per waypoint, a column with the path's id, one column
per joint, the rows of a path in their order along the path. Each partition is planned on a
worker with one batch call (``veltrane.plan_many``) and comes back as one small table of
columns, never as an object per path.

A path is never split across partitions:

- a pandas frame is sorted by id (a stable sort, so each path keeps its order) and cut into
  partitions at id boundaries (``dask.dataframe.from_pandas`` on the sorted id index);
- a Dask frame indexed by the id with known divisions is taken as it is: each id lies in one
  partition by the definition of divisions;
- any other Dask frame is numbered row by row first, then shuffled on the id column, which sends
  every row of an id to the same partition; there the rows are sorted by id and number, which
  restores each path's order.
"""

from __future__ import annotations

import numpy as np
import pandas as pd
import dask.dataframe as dd

from ._batch import plan_many

# The columns every result has, with their types.
RESULT_COLUMNS = {
    "status": np.int32, "message": object, "iterations": np.int32,
    "convergence_metric": np.float64, "total_duration": np.float64,
    "within_limits": bool, "worst_ratio": np.float64, "waypoint_count": np.int64,
}
_ROW = "_veltrane_row"


def _empty_result(index_dtype, name) -> pd.DataFrame:
    return pd.DataFrame({column: pd.Series(dtype=dtype) for column, dtype in
                         RESULT_COLUMNS.items()},
                        index=pd.Index([], dtype=index_dtype, name=name))


def _plan_partition(part: pd.DataFrame, by: str, columns, limits, options) -> pd.DataFrame:
    """Plans every path of one partition; `by` is a column or the index's name."""
    ids = part.index.to_numpy() if by not in part.columns else part[by].to_numpy()
    keys = [ids] if _ROW not in part.columns else [part[_ROW].to_numpy(), ids]
    order = np.lexsort(keys)  # stable: the rows of a path stay in their order
    ids = ids[order]
    if ids.shape[0] == 0:
        return _empty_result(part.index.dtype if by not in part.columns else part[by].dtype, by)
    waypoints = part[columns].to_numpy(dtype=np.float64)[order]
    starts = np.flatnonzero(np.concatenate([[True], ids[1:] != ids[:-1]]))
    offsets = np.append(starts, ids.shape[0])
    batch = plan_many(waypoints, *limits, offsets=offsets, check_limits=True, **options)
    frame = batch.to_pandas()
    frame.index = pd.Index(ids[starts], name=by)
    return frame[list(RESULT_COLUMNS)].astype(
        {column: dtype for column, dtype in RESULT_COLUMNS.items() if column != "message"})


def _default_partitions() -> int:
    try:
        from distributed import default_client

        threads = sum(default_client().nthreads().values())
    except (ImportError, ValueError):
        import os

        threads = os.cpu_count() or 1
    return 4 * threads


def plan_paths(frame, velocity, acceleration, jerk, *, by="path_id", columns=None,
               npartitions=None, **options) -> dd.DataFrame:
    """Plans every path of a long-format table of waypoints, partition by partition.

    ``frame`` is a pandas or Dask DataFrame with the id column (or index) named ``by`` and one
    column per joint: ``columns`` (default: every other column). Limits are a scalar or one value
    per joint; the other keywords are ``plan()``'s options (``workers`` sets the threads per
    partition, 1 by default). Returns a Dask DataFrame indexed by path id with the columns
    ``status``, ``message``, ``iterations``, ``convergence_metric``, ``total_duration``,
    ``within_limits``, ``worst_ratio`` and ``waypoint_count``; compute it where the cluster is.
    ``npartitions`` is the number of partitions a pandas frame is cut into (default: four per
    thread of the current Dask client, or of this machine).
    """
    options.setdefault("workers", 1)
    if isinstance(frame, pd.DataFrame):
        if by not in frame.columns:
            if frame.index.name != by:
                raise ValueError(f"the frame has no column or index named {by!r}")
            frame = frame.reset_index()
        order = np.argsort(frame[by].to_numpy(), kind="stable")
        indexed = frame.iloc[order].set_index(by)
        parts = npartitions or _default_partitions()
        frame = dd.from_pandas(indexed, npartitions=max(1, parts), sort=True)
    elif not isinstance(frame, dd.DataFrame):
        raise TypeError(f"frame must be a pandas or Dask DataFrame, not {type(frame).__name__}")
    elif not (frame.index.name == by and frame.known_divisions):
        if by not in frame.columns:
            frame = frame.reset_index()
            if by not in frame.columns:
                raise ValueError(f"the frame has no column or index named {by!r}")
        frame = frame.assign(**{_ROW: 1})
        frame[_ROW] = frame[_ROW].cumsum()
        frame = frame.shuffle(by)
    joints = [name for name in frame.columns if name not in (by, _ROW)] \
        if columns is None else list(columns)
    if not joints:
        raise ValueError("the frame has no joint columns")
    id_dtype = frame.index.dtype if by not in frame.columns else frame[by].dtype
    return frame.map_partitions(_plan_partition, by, joints, (velocity, acceleration, jerk),
                                options, meta=_empty_result(id_dtype, by),
                                enforce_metadata=False)
